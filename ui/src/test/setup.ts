import '@testing-library/jest-dom/vitest';
import { installColourScheme } from './fakeBridge';

// jsdom has no matchMedia; modules subscribe to the colour scheme when they load.
installColourScheme(false);

// jsdom measures nothing; size bindings only need the observer to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
