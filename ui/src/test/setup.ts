import '@testing-library/jest-dom/vitest';
import { installColourScheme } from './fakeBridge';

// jsdom has no matchMedia; modules subscribe to the colour scheme when they load.
installColourScheme(false);
