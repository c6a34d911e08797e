import { expect, test } from 'vitest';
import { freeSpan, revealOffset } from './keepInView';

test.each([
  ['wholly in view', { top: 100, bottom: 120 }, 0],
  ['under the bar at the top', { top: 10, bottom: 30 }, -22],
  ['under the banner at the bottom', { top: 380, bottom: 400 }, 50],
  ['taller than the free span: its top shows', { top: 20, bottom: 500 }, -12],
])('a control %s moves the view by its offset', (_, box, offset) => {
  expect(revealOffset(box, { top: 32, bottom: 350 })).toBe(offset);
});

test('only a cover over the control takes room from the bottom, with a gap', () => {
  const view = { top: 0, bottom: 500 };
  const banner = { top: 300, bottom: 440, left: 450, right: 770 };
  const bar = { top: 0, bottom: 32 };
  const right = { top: 320, bottom: 336, left: 600, right: 700 };
  const left = { top: 320, bottom: 336, left: 20, right: 200 };
  expect(freeSpan(view, right, { bar, covers: [banner] })).toEqual({ top: 32, bottom: 292 });
  expect(freeSpan(view, left, { bar, covers: [banner] })).toEqual({ top: 32, bottom: 500 });
  expect(freeSpan(view, right, { bar: null, covers: [] })).toEqual({ top: 0, bottom: 500 });
});
