import { beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, installColourScheme, type FakeBridge } from '../../test/fakeBridge';

let bridge: FakeBridge;
let scheme: ReturnType<typeof installColourScheme>;

async function freshStore() {
  vi.resetModules();
  return (await import('./settings.svelte')).settingsStore;
}

beforeEach(() => {
  bridge = installBridge();
  scheme = installColourScheme(false);
  document.documentElement.className = '';
  document.documentElement.style.colorScheme = '';
});

describe('loading', () => {
  test('a first start without a file gives the defaults and an unseen tour', async () => {
    const store = await freshStore();
    const record = await store.loadSettings();
    expect(record).toEqual({
      analyticsEnabled: false,
      errorReportingEnabled: false,
      onboardingCompleted: false,
      autoCheckUpdates: true,
      lastUpdateCheck: 0,
      skippedVersion: null,
      locale: '',
      appearance: 'system',
      ocrEnabled: false,
      autoGrayscaleEnabled: true,
    });
    expect(store.loaded).toBe(true);
    expect(await store.isTourSeen('compress')).toBe(false);
    expect(bridge.callsOf('plugin:store|load')).toEqual([{ path: 'settings.json' }]);
    expect(document.documentElement.style.colorScheme).toBe('light dark');
    expect(bridge.callsOf('plugin:window|set_theme')).toEqual([{ label: 'main', value: null }]);
  });

  test('stored keys are taken as they are; absent and null keys take their defaults', async () => {
    bridge.stored.set('onboardingCompleted', true);
    bridge.stored.set('skippedVersion', null);
    bridge.stored.set('autoCheckUpdates', null);
    bridge.stored.set('locale', 'pt');
    bridge.stored.set('lastUpdateCheck', 1234);
    const store = await freshStore();
    await store.loadSettings();
    expect(store.onboardingCompleted).toBe(true);
    expect(store.skippedVersion).toBeNull();
    expect(store.autoCheckUpdates).toBe(true);
    expect(store.locale).toBe('pt');
    expect(store.lastUpdateCheck).toBe(1234);
    expect(store.autoGrayscaleEnabled).toBe(true);
  });

  test('a store that cannot be opened rejects and leaves the defaults, unloaded', async () => {
    bridge.fail('plugin:store|load', 'no store');
    const store = await freshStore();
    await expect(store.loadSettings()).rejects.toBe('no store');
    expect(store.loaded).toBe(false);
    expect(store.current.autoCheckUpdates).toBe(true);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    await store.update({ ocrEnabled: true });
    expect(store.ocrEnabled).toBe(true);
    expect(bridge.callsOf('plugin:store|set')).toEqual([]);
  });
});

describe('saving', () => {
  test('writes all ten keys in record order even when one changed', async () => {
    const store = await freshStore();
    await store.loadSettings();
    await store.saveSettings({ ...store.current, ocrEnabled: true });
    expect(bridge.callsOf('plugin:store|set').map((a) => a.key)).toEqual([
      'analyticsEnabled',
      'errorReportingEnabled',
      'onboardingCompleted',
      'autoCheckUpdates',
      'lastUpdateCheck',
      'skippedVersion',
      'locale',
      'appearance',
      'ocrEnabled',
      'autoGrayscaleEnabled',
    ]);
    expect(bridge.stored.get('ocrEnabled')).toBe(true);
    expect(bridge.stored.size).toBe(10);
  });

  test('before any load changes only memory', async () => {
    const store = await freshStore();
    await store.saveSettings({ ...store.current, locale: 'de' });
    expect(store.locale).toBe('de');
    expect(bridge.calls).toEqual([]);
  });

  test('a failed write rejects after memory changed', async () => {
    const store = await freshStore();
    await store.loadSettings();
    bridge.fail('plugin:store|set', 'disk full');
    await expect(store.update({ analyticsEnabled: true })).rejects.toBe('disk full');
    expect(store.analyticsEnabled).toBe(true);
  });
});

test('tours are marked seen and reset', async () => {
  const store = await freshStore();
  await store.loadSettings();
  await store.markTourSeen('compress');
  expect(bridge.stored.get('tour_compress')).toBe(true);
  expect(await store.isTourSeen('compress')).toBe(true);
  await store.resetTour('compress');
  expect(await store.isTourSeen('compress')).toBe(false);
});

describe('appearance', () => {
  test('dark on a light system stays dark while the system scheme changes', async () => {
    bridge.stored.set('appearance', 'dark');
    const store = await freshStore();
    await store.loadSettings();
    const root = document.documentElement;
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.style.colorScheme).toBe('dark');
    expect(bridge.callsOf('plugin:window|set_theme').at(-1)).toEqual({ label: 'main', value: 'dark' });
    scheme.setDark(true);
    scheme.setDark(false);
    expect(root.classList.contains('dark')).toBe(true);
  });

  test('system follows every change of the system scheme at once', async () => {
    const store = await freshStore();
    await store.loadSettings();
    scheme.setDark(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    scheme.setDark(false);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });

  test('a failing window theme call does not stop the page look', async () => {
    bridge.fail('plugin:window|set_theme', 'refused');
    const { applyAppearance } = await import('../appearance');
    applyAppearance('dark');
    await flush();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });
});
