// A backdrop that closes its dialog on a click must get that click, not a window drag.
const interactive = 'button, a, input, textarea, select, label, [role="button"], .titlebar, [data-no-drag]';

/** Whether a press on the shell should move the window: only on empty background, never on a scroll bar. */
export function pressMovesWindow(event: MouseEvent): boolean {
  if (event.button !== 0) return false;
  const target = event.target;
  if (!(target instanceof Element) || target.closest(interactive)) return false;
  const box = target.getBoundingClientRect();
  const x = event.clientX - box.left;
  const y = event.clientY - box.top;
  if (target.scrollHeight > target.clientHeight && x >= target.clientWidth) return false;
  if (target.scrollWidth > target.clientWidth && y >= target.clientHeight) return false;
  return true;
}
