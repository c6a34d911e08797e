import { expect, test } from 'vitest';
import { placeTooltip } from './tooltipPlacement';

const view = { width: 782, height: 500 };
const anchor = (left: number, top: number) => ({ left, top, width: 20, height: 20 });

test.each([
  // asked side fits: 8 px beyond the anchor, centred
  ['top', 'center', anchor(300, 200), { width: 100, height: 30 }, { left: 260, top: 162, side: 'top' }],
  // a five-line bubble near the top flips below the anchor
  ['top', 'center', anchor(300, 40), { width: 280, height: 100 }, { left: 170, top: 68, side: 'bottom' }],
  // no room either way: the side with more room, clamped inside the window
  ['top', 'center', anchor(300, 40), { width: 280, height: 480 }, { left: 170, top: 16, side: 'bottom' }],
  // at the right edge the bubble is shifted left to stay inside
  ['top', 'end', anchor(770, 200), { width: 280, height: 30 }, { left: 498, top: 162, side: 'top' }],
  ['bottom', 'center', anchor(2, 200), { width: 200, height: 30 }, { left: 4, top: 228, side: 'bottom' }],
  ['right', 'center', anchor(700, 200), { width: 120, height: 30 }, { left: 572, top: 195, side: 'left' }],
] as const)('%s/%s tooltip', (side, align, box, bubble, expected) => {
  expect(placeTooltip(box, bubble, view, side, align)).toEqual(expected);
});
