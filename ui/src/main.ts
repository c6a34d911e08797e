import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';
import { platformClass } from './lib/platformClass';

document.body.classList.add(platformClass(navigator.userAgent));

const target = document.getElementById('app');
if (target) mount(App, { target });
