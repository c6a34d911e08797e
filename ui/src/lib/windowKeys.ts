/** Calls back when the key is pressed anywhere in the window; answers the function that stops listening. */
export function onWindowKey(key: string, handler: (event: KeyboardEvent) => void): () => void {
  const listener = (event: KeyboardEvent) => {
    if (event.key === key) handler(event);
  };
  window.addEventListener('keydown', listener);
  return () => window.removeEventListener('keydown', listener);
}
