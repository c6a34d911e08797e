import { openPath, openUrl } from './native/platform';

/** Opens an address in the system browser; a failure is not the user's concern. */
export function openExternal(url: string): void {
  openUrl(url).catch((failure) => console.warn('Failed to open page:', failure));
}

export function openWithSystem(path: string, what: 'file' | 'folder'): void {
  openPath(path).catch((failure) => console.error(`Failed to open ${what}:`, failure));
}
