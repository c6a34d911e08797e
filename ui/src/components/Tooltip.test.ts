import { fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import Tooltip from './Tooltip.svelte';

const anchor = createRawSnippet(() => ({ render: () => '<button>anchor</button>' }));
const bubble = () => screen.getByRole('tooltip', { hidden: true });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('a hover tooltip shows after its delay and hides at once on leaving', async () => {
  render(Tooltip, { props: { text: 'Start over', delay: 500, children: anchor } });
  const wrapper = bubble().parentElement!;
  await fireEvent.mouseEnter(wrapper);
  await vi.advanceTimersByTimeAsync(499);
  expect(bubble()).not.toHaveClass('visible');
  await vi.advanceTimersByTimeAsync(1);
  expect(bubble()).toHaveClass('visible');
  await fireEvent.mouseLeave(wrapper);
  expect(bubble()).not.toHaveClass('visible');
});

test('a click tooltip toggles and closes on a click elsewhere, not on the opening click', async () => {
  render(Tooltip, { props: { text: 'Help', trigger: 'click', children: anchor } });
  await fireEvent.click(screen.getByRole('button', { name: 'anchor' }));
  expect(bubble()).toHaveClass('visible');
  await vi.advanceTimersByTimeAsync(0);
  await fireEvent.click(screen.getByRole('button', { name: 'anchor' }));
  expect(bubble()).not.toHaveClass('visible');
  await fireEvent.click(screen.getByRole('button', { name: 'anchor' }));
  await vi.advanceTimersByTimeAsync(0);
  await fireEvent.click(document.body);
  expect(bubble()).not.toHaveClass('visible');
});
