import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { toastStore } from './toast.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  toastStore.clear();
  vi.useRealTimers();
});

test('lists toasts newest first with growing ids and the defaults of each kind', () => {
  const first = toastStore.error('a');
  const second = toastStore.info('b');
  expect(Number(second.slice(6))).toBe(Number(first.slice(6)) + 1);
  expect(toastStore.toasts.map((t) => [t.message, t.type, t.autoDismiss, t.dismissible])).toEqual([
    ['b', 'info', 5000, true],
    ['a', 'error', 0, true],
  ]);
});

test.each([
  ['success', 4000],
  ['warning', 5000],
  ['info', 5000],
] as const)('%s disappears after %d ms', (kind, ms) => {
  toastStore[kind]('gone soon');
  vi.advanceTimersByTime(ms - 1);
  expect(toastStore.toasts).toHaveLength(1);
  vi.advanceTimersByTime(1);
  expect(toastStore.toasts).toHaveLength(0);
});

test('an error stays until dismissed; dismiss of an unknown id changes nothing', () => {
  const id = toastStore.error('stays');
  vi.advanceTimersByTime(60_000);
  toastStore.dismiss('toast-0');
  expect(toastStore.toasts).toHaveLength(1);
  toastStore.dismiss(id);
  expect(toastStore.toasts).toHaveLength(0);
});

test('a dismissed toast timer no longer fires', () => {
  const id = toastStore.success('x');
  toastStore.dismiss(id);
  const other = toastStore.show('kept', { autoDismiss: 0 });
  vi.advanceTimersByTime(10_000);
  expect(toastStore.toasts.map((t) => t.id)).toEqual([other]);
  expect(vi.getTimerCount()).toBe(0);
});

test('a toast that stays belongs to its screen and goes when the user leaves it', () => {
  toastStore.enterScreen('done');
  toastStore.warning('about this result', 0);
  toastStore.info('passing');
  toastStore.show('about the drop', { type: 'error', autoDismiss: 0, carry: true });
  toastStore.enterScreen('done');
  expect(toastStore.toasts).toHaveLength(3);
  // The drop's toast moves with the screen the drop opened; the result's goes with its screen.
  toastStore.enterScreen('bulk-loaded');
  expect(toastStore.toasts.map((t) => t.message)).toEqual(['about the drop', 'passing']);
  toastStore.enterScreen('idle');
  expect(toastStore.toasts.map((t) => t.message)).toEqual(['passing']);
  vi.advanceTimersByTime(5000);
  expect(toastStore.toasts).toHaveLength(0);
});
