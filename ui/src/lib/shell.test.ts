import { expect, test } from 'vitest';
import { menuPosition } from './menuPosition';
import { platformClass } from './platformClass';
import { pressMovesWindow } from './windowDrag';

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

test('a press on the vertical scroll bar of an overflowing element does not move the window', () => {
  const area = document.createElement('div');
  Object.defineProperties(area, {
    scrollHeight: { value: 1000 },
    clientHeight: { value: 500 },
    clientWidth: { value: 300 },
    scrollWidth: { value: 300 },
  });
  area.getBoundingClientRect = () => ({ left: 10, top: 0 }) as DOMRect;
  expect(pressMovesWindow(press(area, { clientX: 312, clientY: 50 }))).toBe(false);
  expect(pressMovesWindow(press(area, { clientX: 200, clientY: 50 }))).toBe(true);
});

test.each([
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'platform-windows'],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'platform-linux'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'platform-macos'],
])('the user agent %s gives the body class %s', (agent, expected) => {
  expect(platformClass(agent)).toBe(expected);
});
