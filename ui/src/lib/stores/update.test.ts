import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../../test/fakeBridge';
import { deferred } from '../../test/fixtures';
import type { UpdateInfo } from '../native/types';

const day = 86_400_000;
const now = 1_800_000_000_000;
let bridge: FakeBridge;

const info = (overrides: Partial<UpdateInfo> = {}): UpdateInfo => ({
  updateAvailable: true,
  currentVersion: '1.3.0',
  latestVersion: '1.4.0',
  downloadUrl: 'https://releases.example/Velloma-1.4.0.exe',
  releaseNotes: '',
  releaseDate: '2026-12-01',
  ...overrides,
});
const nothingNew = info({ updateAvailable: false, latestVersion: '1.3.0', downloadUrl: '' });
// What the native side answers when the release server cannot be reached.
const unreachable = info({ updateAvailable: false, latestVersion: '', downloadUrl: '', releaseDate: '' });

async function load(stored: Record<string, unknown> = {}) {
  for (const [k, v] of Object.entries(stored)) bridge.stored.set(k, v);
  vi.resetModules();
  const { settingsStore } = await import('./settings.svelte');
  await settingsStore.loadSettings();
  const { updateStore } = await import('./update.svelte');
  const { archNotice } = await import('./archNotice.svelte');
  await flush();
  return { settingsStore, updateStore, archNotice };
}

beforeEach(() => {
  bridge = installBridge();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(now);
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('checkForUpdates', () => {
  test.each([
    [6, true, false],
    [8, true, true],
    [8, false, false],
  ])('unforced, last check %d days ago, automatic %s: runs %s', async (days, auto, runs) => {
    const { updateStore, settingsStore } = await load({ lastUpdateCheck: now - days * day, autoCheckUpdates: auto });
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates();
    expect(bridge.callsOf('check_for_updates')).toHaveLength(runs ? 1 : 0);
    expect(settingsStore.lastUpdateCheck).toBe(runs ? now : now - days * day);
    expect(updateStore.showBanner).toBe(runs);
  });

  test('a forced check runs even with automatic checks off and writes the time', async () => {
    const { updateStore } = await load({ autoCheckUpdates: false, lastUpdateCheck: now });
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    expect(bridge.stored.get('lastUpdateCheck')).toBe(now);
    expect(updateStore.isChecking).toBe(false);
  });

  test('the skipped version shows no banner but stays known as available', async () => {
    const { updateStore } = await load({ skippedVersion: '1.4.0' });
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    expect(updateStore.showBanner).toBe(false);
    expect(updateStore.updateInfo?.updateAvailable).toBe(true);
  });

  test('a check answering nothing new hides a shown banner and writes the time', async () => {
    const { updateStore, settingsStore } = await load();
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    bridge.on('check_for_updates', () => nothingNew);
    vi.setSystemTime(now + 1000);
    await updateStore.checkForUpdates(true);
    expect(updateStore.showBanner).toBe(false);
    expect(updateStore.checkFailed).toBe(false);
    expect(settingsStore.lastUpdateCheck).toBe(now + 1000);
  });

  test.each([
    ['the release server cannot be reached', (b: FakeBridge) => b.on('check_for_updates', () => unreachable)],
    ['the native side fails', (b: FakeBridge) => b.fail('check_for_updates', 'no bridge')],
  ])('a check that could not run (%s) is told, keeps what was known and writes no time', async (_, failing) => {
    const { updateStore, settingsStore } = await load({ lastUpdateCheck: now - 8 * day });
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    failing(bridge);
    vi.setSystemTime(now + 1000);
    await updateStore.checkForUpdates(true);
    expect(updateStore.checkFailed).toBe(true);
    expect(updateStore.updateInfo).toEqual(info());
    expect(updateStore.showBanner).toBe(true);
    expect(settingsStore.lastUpdateCheck).toBe(now);
    expect(updateStore.isChecking).toBe(false);
    // A later check that gets its answer clears the failure.
    bridge.on('check_for_updates', () => nothingNew);
    await updateStore.checkForUpdates(true);
    expect(updateStore.checkFailed).toBe(false);
  });

  test('a second check while one runs is dropped', async () => {
    const { updateStore } = await load();
    const answer = deferred<UpdateInfo>();
    bridge.on('check_for_updates', () => answer.promise);
    const first = updateStore.checkForUpdates(true);
    await updateStore.checkForUpdates(true);
    answer.resolve(info());
    await first;
    expect(bridge.callsOf('check_for_updates')).toHaveLength(1);
  });

  test('after dismiss or skip a later check in the same run keeps the banner hidden', async () => {
    const { updateStore } = await load();
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    updateStore.skipVersion();
    await flush();
    expect(bridge.stored.get('skippedVersion')).toBe('1.4.0');
    bridge.on('check_for_updates', () => info({ latestVersion: '1.5.0' }));
    await updateStore.checkForUpdates(true);
    expect(updateStore.showBanner).toBe(false);
  });
});

describe('downloadUpdate', () => {
  test('follows progress, rounding halves up, and completes', async () => {
    const { updateStore, settingsStore } = await load();
    await settingsStore.update({ analyticsEnabled: true });
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    const answer = deferred<string>();
    bridge.on('download_update', () => answer.promise);
    const download = updateStore.downloadUpdate();
    expect(updateStore.isDownloading).toBe(true);
    bridge.emit('download-update-progress', { percent: 42.6, downloadedBytes: 426, totalBytes: 1000 });
    expect(updateStore.downloadPercent).toBe(43);
    bridge.emit('download-update-progress', { percent: 42.5, downloadedBytes: 425, totalBytes: 1000 });
    expect(updateStore.downloadPercent).toBe(43);
    await updateStore.downloadUpdate();
    answer.resolve('/tmp/velloma-updates/setup.exe');
    await download;
    expect(bridge.callsOf('download_update')).toEqual([{ url: info().downloadUrl }]);
    expect(updateStore.downloadComplete).toBe(true);
    expect(updateStore.isDownloading).toBe(false);
    expect(bridge.callsOf('plugin:analytics|track_event').at(-1)).toEqual({
      name: 'update_downloaded',
      props: { version: '1.4.0' },
    });
  });

  test('a failure keeps its message; no address means nothing to do', async () => {
    const { updateStore } = await load();
    bridge.on('check_for_updates', () => info());
    await updateStore.checkForUpdates(true);
    bridge.fail('download_update', new Error('HTTP 404'));
    await updateStore.downloadUpdate();
    expect(updateStore.downloadError).toBe('HTTP 404');
    bridge.on('check_for_updates', () => info({ downloadUrl: '' }));
    await updateStore.checkForUpdates(true);
    await updateStore.downloadUpdate();
    expect(bridge.callsOf('download_update')).toHaveLength(1);
  });
});

describe('architecture notice', () => {
  const mismatch = { mismatch: true, compiledArch: 'x86_64', nativeArch: 'arm64' };

  test.each([
    [6, false],
    [8, true],
  ])('dismissed %d days ago shows again: %s', async (days, shows) => {
    localStorage.setItem('archMismatchDismissedAt', String(now - days * day));
    const { archNotice } = await load();
    bridge.on('check_arch_mismatch', () => mismatch).on('get_native_download_url', () => 'https://x/arm64.exe');
    await archNotice.checkArchitecture();
    expect(archNotice.url).toBe(shows ? 'https://x/arm64.exe' : '');
  });

  test('falls back to the download page and writes the dismissal time', async () => {
    localStorage.setItem('archMismatchDismissedAt', 'soon');
    const { archNotice } = await load();
    bridge.on('check_arch_mismatch', () => mismatch).fail('get_native_download_url', 'No arm64 build available');
    await archNotice.checkArchitecture();
    expect(archNotice.url).toMatch(/\/download\/\?utm_source=velloma&utm_medium=app&utm_campaign=arch-mismatch$/);
    expect([archNotice.compiledArch, archNotice.nativeArch]).toEqual(['x86_64', 'arm64']);
    archNotice.dismiss();
    expect(archNotice.url).toBe('');
    expect(localStorage.getItem('archMismatchDismissedAt')).toBe(String(now));
  });

  test('matching builds never show and write nothing; a failed check is silent', async () => {
    const { archNotice } = await load();
    bridge.on('check_arch_mismatch', () => ({ mismatch: false, compiledArch: 'x86_64', nativeArch: 'x86_64' }));
    await archNotice.checkArchitecture();
    bridge.fail('check_arch_mismatch', 'boom');
    await archNotice.checkArchitecture();
    expect(archNotice.url).toBe('');
    expect(localStorage.length).toBe(0);
  });
});
