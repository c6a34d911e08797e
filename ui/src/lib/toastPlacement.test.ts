import { describe, expect, test } from 'vitest';
import { toastColumn, type Box } from './toastPlacement';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
// The 782 x 500 window: the About button in the bottom-right corner.
const small = { width: 782, height: 500 };
const about = box(740, 458, 770, 488);

describe('toastColumn', () => {
  test.each([
    // nothing in the way: top right, under the title bar, down to the bottom margin
    ['an empty screen', [], 60, { left: 450, top: 40, maxHeight: 448 }],
    // "Compress PDF" at the top right of the loaded screen: the stack starts below it
    ['a main button at the top right', [box(587, 56, 727, 92), about], 60, { left: 450, top: 100, maxHeight: 350 }],
    // "Compress More" low on the summary: the stack stays above it
    ['a main button low down', [box(400, 400, 727, 436), about], 120, { left: 450, top: 40, maxHeight: 352 }],
    // a button where the right column would need the whole height: the left side holds it
    ['the right side full', [box(440, 30, 782, 500)], 60, { left: 12, top: 40, maxHeight: 448 }],
  ] as const)('%s', (_, keepClear, needed, expected) => {
    expect(toastColumn(small, [...keepClear], needed)).toMatchObject(expected);
  });

  test('a stack taller than every free run scrolls in the tallest, inside the window', () => {
    const column = toastColumn(small, [box(0, 200, 782, 240), about], 1336);
    expect(column).toMatchObject({ left: 12, top: 248, maxHeight: 240 });
    expect(column.top + column.maxHeight).toBeLessThanOrEqual(small.height);
  });

  test('a window narrower than a toast keeps the column inside it', () => {
    expect(toastColumn({ width: 200, height: 300 }, [], 60)).toMatchObject({ left: 12, width: 176 });
  });
});
