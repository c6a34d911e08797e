// A backdrop that closes its dialog on a click must get that click, not a window drag.
const controls = 'button, a, input, textarea, select, label, [role="button"], [data-no-drag]';

/**
 * How far in from its edge WebKitGTK's overlay scroll bar takes presses. Overlay bars take no
 * room in the layout (the client width stays the whole width), so this cannot be measured.
 */
export const overlayScrollBarReach = 21;

const scrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll';

/** Where the bar across one side starts, from the box's edge: past the client area, or over it. */
function barStart(clientEnd: number, outerSize: number, border: string): number {
  const classic = clientEnd < outerSize - (parseFloat(border) || 0) - 0.5;
  return classic ? clientEnd : clientEnd - overlayScrollBarReach;
}

function onScrollBarOf(element: Element, clientX: number, clientY: number): boolean {
  const style = getComputedStyle(element);
  const box = element.getBoundingClientRect();
  const x = clientX - box.left;
  const y = clientY - box.top;
  if (scrolls(style.overflowY) && element.scrollHeight > element.clientHeight) {
    const start = barStart(element.clientLeft + element.clientWidth, box.width, style.borderRightWidth);
    if (x >= start && x < box.width) return true;
  }
  if (scrolls(style.overflowX) && element.scrollWidth > element.clientWidth) {
    const start = barStart(element.clientTop + element.clientHeight, box.height, style.borderBottomWidth);
    if (y >= start && y < box.height) return true;
  }
  return false;
}

/** Whether the press lies on a scroll bar of the pressed element or of one that holds it. */
export function pressOnScrollBar(event: MouseEvent): boolean {
  for (let element = event.target instanceof Element ? event.target : null; element; element = element.parentElement) {
    if (onScrollBarOf(element, event.clientX, event.clientY)) return true;
  }
  return false;
}

/** Whether the pointer is over empty background: no control, no scroll bar. */
function overBackground(event: MouseEvent, ignoring = ''): boolean {
  const target = event.target;
  if (!(target instanceof Element) || target.closest(controls + ignoring)) return false;
  return !pressOnScrollBar(event);
}

/** Whether a press on the shell should move the window: only on empty background. */
export function pressMovesWindow(event: MouseEvent): boolean {
  return event.button === 0 && overBackground(event, ', .titlebar');
}

export type ResizeEdge = 'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

// Thin enough to leave the page's own controls alone (the corner buttons sit 12 px in).
export const edgeThickness = 4;
export const cornerSize = 10;

/** The edge or corner of a window of the given size that a point lies on, if any. */
export function resizeEdgeAt(x: number, y: number, width: number, height: number): ResizeEdge | null {
  const vertical = y < cornerSize ? 'North' : y >= height - cornerSize ? 'South' : '';
  const horizontal = x < cornerSize ? 'West' : x >= width - cornerSize ? 'East' : '';
  if (vertical && horizontal) return (vertical + horizontal) as ResizeEdge;
  if (y < edgeThickness) return 'North';
  if (y >= height - edgeThickness) return 'South';
  if (x < edgeThickness) return 'West';
  if (x >= width - edgeThickness) return 'East';
  return null;
}

/** Whether the window's edges resize it now: a maximised window has none to pull. */
export const edges = { resize: true };

/**
 * The window edge that the pointer would resize by: on an edge or corner, over empty
 * background or the title bar's own background. Controls and scroll bars at the border keep
 * their presses.
 */
export function edgeUnderPointer(event: MouseEvent): ResizeEdge | null {
  if (!edges.resize) return null;
  const edge = resizeEdgeAt(event.clientX, event.clientY, window.innerWidth, window.innerHeight);
  return edge && overBackground(event) ? edge : null;
}

export const resizeCursors: Record<ResizeEdge, string> = {
  North: 'n-resize',
  South: 's-resize',
  East: 'e-resize',
  West: 'w-resize',
  NorthEast: 'ne-resize',
  NorthWest: 'nw-resize',
  SouthEast: 'se-resize',
  SouthWest: 'sw-resize',
};
