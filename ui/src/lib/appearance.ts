import { appWindow } from './native/platform';

export type Appearance = 'system' | 'light' | 'dark';

const darkQuery = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(darkQuery).matches;
}

/** Sets the page's look and, in the background, the window's theme. */
export function applyAppearance(mode: string): void {
  const root = document.documentElement;
  if (mode === 'light' || mode === 'dark') {
    root.classList.toggle('dark', mode === 'dark');
    root.style.colorScheme = mode;
  } else {
    root.classList.toggle('dark', systemPrefersDark());
    root.style.colorScheme = 'light dark';
  }
  const theme = mode === 'system' ? null : (mode as 'light' | 'dark');
  appWindow.setTheme(theme).catch(() => {});
}

/** Calls back on every change of the system colour scheme, for the page's lifetime. */
export function onSystemSchemeChange(callback: () => void): void {
  if (typeof window.matchMedia !== 'function') return;
  window.matchMedia(darkQuery).addEventListener?.('change', callback);
}
