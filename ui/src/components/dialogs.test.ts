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
  test('opens with Get Started focused; Enter elsewhere gives no consent', async () => {
    const onComplete = vi.fn();
    render(WelcomeDialog, { props: { onComplete } });
    const getStarted = screen.getByRole('button', { name: 'Get Started' });
    expect(document.activeElement).toBe(getStarted);
    const analytics = screen.getByRole('switch', { name: /Send anonymous usage analytics/ });
    analytics.focus();
    await fireEvent.keyDown(analytics, { key: 'Enter' });
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(onComplete).not.toHaveBeenCalled();
    await fireEvent.click(analytics);
    await fireEvent.click(getStarted);
    expect(onComplete).toHaveBeenLastCalledWith(false, true);
  });

  test('Tab and Shift+Tab go round inside the dialog; closing gives the focus back', async () => {
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    const view = render(WelcomeDialog, { props: { onComplete: () => {} } });
    const stops = [
      ...screen.getAllByRole('switch'),
      screen.getByRole('button', { name: 'Terms and Privacy Policy' }),
      screen.getByRole('button', { name: 'Get Started' }),
    ];
    const tab = async (shiftKey = false) => {
      await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });
      return stops.indexOf(document.activeElement as HTMLElement);
    };
    expect([await tab(), await tab(), await tab(), await tab()]).toEqual([0, 1, 2, 3]);
    expect([await tab(true), await tab(true)]).toEqual([2, 1]);
    // Focus that lands behind it is taken back.
    before.focus();
    expect(stops).toContain(document.activeElement);
    view.unmount();
    expect(document.activeElement).toBe(before);
    before.remove();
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
    ['1.3.0', "You're on the latest version!"],
    ['9.9.9', 'Update available! Close settings to see details.'],
    // The native side's answer when the release server cannot be reached.
    ['', "Couldn't check for updates. Try again later."],
  ])('Check for updates now finding %j says %s', async (latestVersion, shown) => {
    bridge.on('check_for_updates', () => ({
      updateAvailable: latestVersion === '9.9.9',
      currentVersion: '1.3.0',
      latestVersion,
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
