import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, test } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../test/fakeBridge';
import { deferred } from '../test/fixtures';
import { archNotice } from '../lib/stores/archNotice.svelte';
import { updateStore } from '../lib/stores/update.svelte';
import ArchMismatchNotice from './ArchMismatchNotice.svelte';
import UpdateBanner from './UpdateBanner.svelte';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
  localStorage.clear();
});

describe('UpdateBanner', () => {
  test('offers the version, follows a download and closes', async () => {
    bridge.on('check_for_updates', () => ({
      updateAvailable: true,
      currentVersion: '1.3.0',
      latestVersion: '1.4.0',
      downloadUrl: 'https://releases.example/setup.exe',
      releaseNotes: '',
      releaseDate: '',
    }));
    await updateStore.checkForUpdates(true);
    render(UpdateBanner);
    expect(screen.getByText('Update available!')).toBeInTheDocument();
    expect(screen.getByText(/v1\.4\.0/)).toBeInTheDocument();
    const download = deferred<string>();
    bridge.on('download_update', () => download.promise);
    await fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    expect(screen.getByText('Downloading... 0%')).toBeInTheDocument();
    download.reject('HTTP 500');
    await flush();
    expect(screen.getByText('Download failed.')).toBeInTheDocument();
    expect(screen.queryByText('HTTP 500')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Visit website' }));
    expect(bridge.callsOf('plugin:opener|open_url')[0].url).toMatch(/\/download\/\?utm_source=velloma&utm_medium=app&utm_campaign=update-fallback$/);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('ArchMismatchNotice', () => {
  test('names both architectures, opens the native build and hides on Dismiss', async () => {
    bridge.on('check_arch_mismatch', () => ({ mismatch: true, compiledArch: 'x86_64', nativeArch: 'arm64' }));
    bridge.on('get_native_download_url', () => 'https://releases.example/arm64.exe');
    await archNotice.checkArchitecture();
    render(ArchMismatchNotice);
    expect(screen.getByText(/running the x86_64 version on arm64 hardware/)).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Download Native Version' }));
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://releases.example/arm64.exe' }]);
    expect(screen.getByRole('status')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(localStorage.getItem('archMismatchDismissedAt')).toMatch(/^\d+$/);
  });
});
