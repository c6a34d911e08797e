import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';

document.body.classList.add(navigator.userAgent.includes('Windows') ? 'platform-windows' : 'platform-macos');

const target = document.getElementById('app');
if (target) mount(App, { target });
