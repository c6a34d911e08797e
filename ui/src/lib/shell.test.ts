import { expect, test } from 'vitest';
import { menuPosition } from './menuPosition';
import { platformClass } from './platformClass';
import { edgeUnderPointer, pressMovesWindow, resizeEdgeAt } from './windowDrag';

const view = { width: 900, height: 700 };
const size = { width: 200, height: 300 };

test.each([
  [{ x: 100, y: 100 }, { left: 100, top: 100 }],
  [{ x: 800, y: 100 }, { left: 600, top: 100 }],
  [{ x: 100, y: 600 }, { left: 100, top: 300 }],
  [{ x: 694, y: 394 }, { left: 694, top: 394 }],
  [{ x: 695, y: 395 }, { left: 495, top: 95 }],
])('a menu opened at %o sits at %o', (point, expected) => {
  expect(menuPosition(point, size, view)).toEqual(expected);
});

test('a flipped menu never starts closer than 6 px to the edge', () => {
  expect(menuPosition({ x: 50, y: 40 }, { width: 220, height: 220 }, { width: 100, height: 100 })).toEqual({
    left: 6,
    top: 6,
  });
});

function press(target: Element, init: MouseEventInit = {}) {
  const event = new MouseEvent('mousedown', { bubbles: true, button: 0, ...init });
  Object.defineProperty(event, 'target', { value: target });
  return event;
}

test.each(['button', 'a', 'input', 'textarea', 'select', 'label'])('a press inside a %s does not move the window', (tag) => {
  const control = document.createElement(tag);
  const inner = document.createElement('span');
  control.append(inner);
  expect(pressMovesWindow(press(inner))).toBe(false);
});

test('a press on empty background moves the window; other buttons and the title bar do not', () => {
  const empty = document.createElement('div');
  expect(pressMovesWindow(press(empty))).toBe(true);
  expect(pressMovesWindow(press(empty, { button: 2 }))).toBe(false);
  const bar = document.createElement('div');
  bar.className = 'titlebar';
  const inBar = document.createElement('span');
  bar.append(inBar);
  expect(pressMovesWindow(press(inBar))).toBe(false);
  const role = document.createElement('div');
  role.setAttribute('role', 'button');
  expect(pressMovesWindow(press(role))).toBe(false);
  const closingBackdrop = document.createElement('div');
  closingBackdrop.dataset.noDrag = '';
  expect(pressMovesWindow(press(closingBackdrop))).toBe(false);
});

// A box 300 px wide at x 10 whose content is twice its height; `client` is its client width:
// 285 with a classic 15 px bar, 300 with an overlay bar that takes no room.
function scroller(client: number, overflowY = 'auto') {
  const area = document.createElement('div');
  area.style.overflowY = overflowY;
  Object.defineProperties(area, {
    scrollHeight: { value: 1000 },
    clientHeight: { value: 500 },
    clientWidth: { value: client },
    scrollWidth: { value: client },
  });
  area.getBoundingClientRect = () => ({ left: 10, top: 0, width: 300, height: 500 }) as DOMRect;
  return area;
}

test.each([
  ['a classic bar', 285, 'auto', 296, false],
  ['left of a classic bar', 285, 'auto', 290, true],
  ['an overlay bar at its right edge', 300, 'auto', 308, false],
  ['an overlay bar 20 px in', 300, 'auto', 290, false],
  ['content left of an overlay bar', 300, 'auto', 280, true],
  ['a box that hides its overflow', 300, 'hidden', 308, true],
])('a press on %s moves the window: %s', (_, client, overflowY, clientX, moves) => {
  const area = scroller(client as number, overflowY as string);
  expect(pressMovesWindow(press(area, { clientX: clientX as number, clientY: 50 }))).toBe(moves);
});

test('a press on the overlay bar of a box that holds the pressed element does not move the window', () => {
  const area = scroller(300);
  const inner = document.createElement('div');
  area.append(inner);
  expect(pressMovesWindow(press(inner, { clientX: 305, clientY: 50 }))).toBe(false);
  expect(pressMovesWindow(press(inner, { clientX: 200, clientY: 50 }))).toBe(true);
});

test.each([
  [0, 0, 'NorthWest'],
  [9, 3, 'NorthWest'],
  [10, 3, 'North'],
  [400, 0, 'North'],
  [400, 4, null],
  [899, 5, 'NorthEast'],
  [896, 300, 'East'],
  [895, 300, null],
  [0, 300, 'West'],
  [400, 699, 'South'],
  [0, 699, 'SouthWest'],
  [899, 690, 'SouthEast'],
  [450, 350, null],
])('the point %i, %i of a 900 x 700 window lies on %s', (x, y, edge) => {
  expect(resizeEdgeAt(x, y, 900, 700)).toBe(edge);
});

test('controls at the border keep their presses; the background and the title bar resize', () => {
  Object.defineProperties(window, { innerWidth: { value: 900, configurable: true }, innerHeight: { value: 700, configurable: true } });
  const close = document.createElement('button');
  const cross = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  close.append(cross);
  expect(edgeUnderPointer(press(cross, { clientX: 898, clientY: 1 }))).toBeNull();
  const bar = document.createElement('div');
  bar.className = 'titlebar';
  expect(edgeUnderPointer(press(bar, { clientX: 400, clientY: 2 }))).toBe('North');
  expect(pressMovesWindow(press(bar, { clientX: 400, clientY: 2 }))).toBe(false);
  const empty = document.createElement('div');
  expect(edgeUnderPointer(press(empty, { clientX: 899, clientY: 699 }))).toBe('SouthEast');
  // The main area's overlay scroll bar runs down the window's right edge.
  const main = scroller(300);
  main.getBoundingClientRect = () => ({ left: 600, top: 0, width: 300, height: 700 }) as DOMRect;
  expect(edgeUnderPointer(press(main, { clientX: 898, clientY: 400 }))).toBeNull();
  expect(edgeUnderPointer(press(empty, { clientX: 898, clientY: 400 }))).toBe('East');
});

test.each([
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'platform-windows'],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'platform-linux'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'platform-macos'],
])('the user agent %s gives the body class %s', (agent, expected) => {
  expect(platformClass(agent)).toBe(expected);
});
