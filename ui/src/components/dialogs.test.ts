import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../test/fakeBridge';
import { i18n } from '../lib/i18n/index.svelte';
import { settingsStore } from '../lib/stores/settings.svelte';
import AboutDialog from './AboutDialog.svelte';
import NoticesViewer from './NoticesViewer.svelte';
import SettingsDialog from './SettingsDialog.svelte';
import WelcomeDialog from './WelcomeDialog.svelte';

let bridge: FakeBridge;
beforeEach(async () => {
  bridge = installBridge();
  await settingsStore.loadSettings();
});
afterEach(() => {
  i18n.locale = 'en';
  document.documentElement.classList.remove('dark');
});

describe('WelcomeDialog', () => {
  test('hands both switches to onComplete, from the button or from Enter', async () => {
    const onComplete = vi.fn();
    render(WelcomeDialog, { props: { onComplete } });
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(onComplete).toHaveBeenLastCalledWith(true, true);
    await fireEvent.click(screen.getByRole('switch', { name: /Send anonymous usage analytics/ }));
    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    expect(onComplete).toHaveBeenLastCalledWith(false, true);
  });
});

describe('SettingsDialog', () => {
  test('choosing Dark changes the look at once and saves it; reopening shows it', async () => {
    const view = render(SettingsDialog, { props: { onClose: () => {} } });
    await fireEvent.change(screen.getByDisplayValue('System'), { target: { value: 'dark' } });
    await flush();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(bridge.stored.get('appearance')).toBe('dark');
    expect(bridge.stored.get('onboardingCompleted')).toBe(true);
    view.unmount();
    render(SettingsDialog, { props: { onClose: () => {} } });
    expect(screen.getByDisplayValue('Dark')).toBeInTheDocument();
  });

  test('choosing a language re-renders the dialog and saves the code', async () => {
    render(SettingsDialog, { props: { onClose: () => {} } });
    await fireEvent.change(screen.getByDisplayValue('English'), { target: { value: 'fr' } });
    await flush();
    expect(screen.getByText('Réglages')).toBeInTheDocument();
    expect(bridge.stored.get('locale')).toBe('fr');
  });

  test.each([
    [true, "You're on the latest version!"],
    [false, 'Update available! Close settings to see details.'],
  ])('Check for updates now with nothing new %s shows its answer', async (nothingNew, shown) => {
    bridge.on('check_for_updates', () => ({
      updateAvailable: !nothingNew,
      currentVersion: '1.3.0',
      latestVersion: nothingNew ? '' : '9.9.9',
      downloadUrl: '',
      releaseNotes: '',
      releaseDate: '',
    }));
    render(SettingsDialog, { props: { onClose: () => {} } });
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates now' }));
    await waitFor(() => expect(screen.getByText(shown)).toBeInTheDocument());
  });

  test('Escape closes it; a flip saves the record at once', async () => {
    const onClose = vi.fn();
    render(SettingsDialog, { props: { onClose } });
    await fireEvent.click(screen.getByRole('switch', { name: /Auto-convert grayscale images/ }));
    await flush();
    expect(bridge.stored.get('autoGrayscaleEnabled')).toBe(false);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
    await settingsStore.update({ autoGrayscaleEnabled: true });
  });
});

describe('AboutDialog', () => {
  test('shows the version and the architecture when they arrive; Escape closes it and the notices', async () => {
    bridge.on('plugin:app|version', () => '1.3.0').on('get_arch', () => 'x86_64');
    bridge.on('read_third_party_licenses', () => '# Licences\n\nText');
    const onClose = vi.fn();
    render(AboutDialog, { props: { onClose } });
    await flush();
    expect(screen.getByText(/Version 1\.3\.0/)).toHaveTextContent('Version 1.3.0 · x86_64');
    await fireEvent.click(screen.getByRole('button', { name: 'Notices & Acknowledgements' }));
    await flush();
    expect(screen.getAllByRole('dialog')).toHaveLength(2);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
  });

  test('without answers the version line keeps its placeholder-free start', async () => {
    render(AboutDialog, { props: { onClose: () => {} } });
    await flush();
    expect(screen.getByText(/^Version/)).toHaveTextContent(/^Version\s*$/);
  });
});

describe('NoticesViewer', () => {
  const licences = '# Third-party notices\n\n\nSee [QPDF](https://qpdf.example/) and [below](#zlib).\n\n# zlib\n';

  test('renders without the leading title, opens web links with the system and keeps in-page links', async () => {
    bridge.on('read_third_party_licenses', () => licences);
    render(NoticesViewer, { props: { onClose: () => {} } });
    await flush();
    const prose = document.querySelector('.oss-prose')!;
    expect(prose.querySelectorAll('h1')).toHaveLength(1);
    expect(prose.querySelector('h1')).toHaveTextContent('zlib');
    expect(screen.queryByText(/reproduced in English/)).toBeNull();
    const click = (name: string) =>
      screen.getByRole('link', { name }).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    expect(click('QPDF')).toBe(false);
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://qpdf.example/' }]);
    expect(click('below')).toBe(true);
  });

  test('in German it shows the English-only notice first', async () => {
    i18n.locale = 'de';
    bridge.on('read_third_party_licenses', () => licences);
    render(NoticesViewer, { props: { onClose: () => {} } });
    await flush();
    expect(screen.getByText(/im englischen Wortlaut/)).toBeInTheDocument();
  });

  test('a failure shows the message with the online fallback', async () => {
    bridge.fail('read_third_party_licenses', 'licence file missing');
    render(NoticesViewer, { props: { onClose: () => {} } });
    await flush();
    expect(screen.getByText('Could not load bundled license file.')).toBeInTheDocument();
    expect(screen.getByText('licence file missing')).toBeInTheDocument();
    await fireEvent.click(screen.getAllByRole('button', { name: /View online/ })[0]);
    expect(bridge.callsOf('plugin:opener|open_url')[0].url).toMatch(/\/license\/\?utm_source=velloma&utm_medium=app&utm_campaign=oss-fallback$/);
  });

  test('a click on the backdrop closes it, a click on the card does not', async () => {
    bridge.on('read_third_party_licenses', () => 'x');
    const onClose = vi.fn();
    render(NoticesViewer, { props: { onClose } });
    await fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledOnce();
  });
});
