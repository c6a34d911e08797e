import { render } from '@testing-library/svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { installBridge, type FakeBridge } from '../test/fakeBridge';
import { settingsStore } from '../lib/stores/settings.svelte';
import GuidedTour from './GuidedTour.svelte';

const tours = vi.hoisted(() => ({ configs: [] as Record<string, unknown>[] }));

vi.mock('driver.js', () => ({
  driver: (config: Record<string, unknown>) => {
    tours.configs.push(config);
    return {
      drive: () => {},
      destroy: () => (config.onDestroyed as () => void)(),
    };
  },
}));

let bridge: FakeBridge;

function anchors(...names: string[]) {
  for (const name of names) {
    const element = document.createElement('div');
    element.dataset.tour = name;
    element.className = 'anchor';
    document.body.append(element);
  }
}

const steps = () =>
  (tours.configs.at(-1)!.steps as { element: HTMLElement; popover: { title: string } }[]).map((s) => [
    s.element.dataset.tour,
    s.popover.title,
  ]);

beforeEach(async () => {
  bridge = installBridge();
  await settingsStore.loadSettings();
  tours.configs.length = 0;
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  document.querySelectorAll('.anchor').forEach((e) => e.remove());
});

test('an unseen tour starts 300 ms later with the anchors on the page, then is marked seen', async () => {
  const active: boolean[] = [];
  render(GuidedTour, { props: { onActiveChange: (a: boolean) => active.push(a) } });
  anchors('preset', 'ocr', 'compress-btn');
  await vi.advanceTimersByTimeAsync(299);
  expect(tours.configs).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(1);
  expect(steps()).toEqual([
    ['preset', 'Compression Presets'],
    ['ocr', 'OCR'],
    ['compress-btn', 'Compress'],
  ]);
  expect(tours.configs[0]).toMatchObject({
    progressText: '{{current}} / {{total}}',
    overlayColor: 'rgb(0, 0, 0)',
    overlayOpacity: 0.55,
    stagePadding: 8,
    stageRadius: 12,
    popoverClass: 'tour-popover',
    nextBtnText: 'Next',
    prevBtnText: 'Back',
    doneBtnText: 'Done',
  });
  (tours.configs[0].onDestroyed as () => void)();
  await vi.advanceTimersByTimeAsync(1);
  expect(active).toEqual([true, false]);
  expect(bridge.stored.get('tour_compress')).toBe(true);
});

test('a seen tour does not start unless forced', async () => {
  bridge.stored.set('tour_compress', true);
  anchors('preset', 'ocr', 'grayscale', 'compress-btn');
  const view = render(GuidedTour, { props: { force: false } });
  await vi.advanceTimersByTimeAsync(1000);
  expect(tours.configs).toHaveLength(0);
  await view.rerender({ force: true });
  await vi.advanceTimersByTimeAsync(300);
  expect(steps().map(([anchor]) => anchor)).toEqual(['preset', 'ocr', 'grayscale', 'compress-btn']);
});

test('with no anchor on the page the tour only marks itself seen', async () => {
  const active = vi.fn();
  render(GuidedTour, { props: { onActiveChange: active } });
  await vi.advanceTimersByTimeAsync(400);
  expect(tours.configs).toHaveLength(0);
  expect(active).not.toHaveBeenCalled();
  expect(bridge.stored.get('tour_compress')).toBe(true);
});
