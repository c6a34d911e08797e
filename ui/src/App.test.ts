import { fireEvent, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from './test/fakeBridge';
import { compressResult, deferred, probeResult } from './test/fixtures';

const tours = vi.hoisted(() => ({ started: 0, finish: () => {} }));
vi.mock('driver.js', () => ({
  driver: (config: { onDestroyed: () => void }) => {
    tours.finish = () => config.onDestroyed();
    return { drive: () => tours.started++, destroy: () => config.onDestroyed() };
  },
}));

let bridge: FakeBridge;

function onboarded(extra: Record<string, unknown> = {}) {
  for (const [k, v] of Object.entries({ onboardingCompleted: true, locale: 'en', tour_compress: true, ...extra })) {
    bridge.stored.set(k, v);
  }
}

let cleanup = () => {};

// Each start gets fresh stores; the renderer is loaded with them so both share one Svelte runtime.
async function start() {
  vi.resetModules();
  const testing = await import('@testing-library/svelte');
  const App = (await import('./App.svelte')).default;
  cleanup = testing.cleanup;
  const view = testing.render(App);
  await flush();
  return view;
}

const drop = async (...paths: string[]) => {
  bridge.emit('drag-drop', { paths, position: { x: 10, y: 10 } });
  await flush();
};

const button = (name: string | RegExp) => screen.getByRole('button', { name });

beforeEach(() => {
  bridge = installBridge();
  bridge.on('check_for_updates', () => ({
    updateAvailable: false,
    currentVersion: '1.3.0',
    latestVersion: '',
    downloadUrl: '',
    releaseNotes: '',
    releaseDate: '',
  }));
  bridge.on('check_arch_mismatch', () => ({ mismatch: false, compiledArch: 'x86_64', nativeArch: 'x86_64' }));
  bridge.on('probe_pdf', ({ path }) => probeResult({ filePath: String(path), fileName: String(path).slice(1) }));
  bridge.on('get_output_path', () => '/docs/report-compressed.pdf');
  bridge.on('plugin:dialog|save', () => '/out/chosen.pdf');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('start-up', () => {
  test('a first start shows the welcome dialog and checks nothing until it is completed', async () => {
    await start();
    expect(screen.getByText('Get Started')).toBeInTheDocument();
    expect(bridge.callsOf('check_for_updates')).toEqual([]);
    // Enter that reaches the window gives no consent; the focused Get Started does.
    await fireEvent.keyDown(window, { key: 'Enter' });
    await flush();
    expect(bridge.stored.get('onboardingCompleted')).not.toBe(true);
    expect(document.activeElement).toBe(button('Get Started'));
    await fireEvent.click(button('Get Started'));
    await flush();
    expect(screen.queryByText('Get Started')).not.toBeInTheDocument();
    expect(bridge.stored.get('onboardingCompleted')).toBe(true);
    expect(bridge.stored.get('analyticsEnabled')).toBe(true);
    expect(bridge.stored.get('errorReportingEnabled')).toBe(true);
    expect(bridge.stored.get('locale')).toBe('en');
    expect(bridge.callsOf('check_for_updates')).toHaveLength(1);
    expect(bridge.callsOf('check_arch_mismatch')).toEqual([]);
    expect(bridge.callsOf('plugin:analytics|track_event').map((e) => e.name)).toContain('app_started');
  });

  test('an onboarded start keeps a saved locale and runs both checks', async () => {
    onboarded({ locale: 'pt' });
    await start();
    expect(screen.getByText('Solte seu PDF aqui')).toBeInTheDocument();
    expect(bridge.callsOf('check_for_updates')).toHaveLength(1);
    expect(bridge.callsOf('check_arch_mismatch')).toHaveLength(1);
  });

  test.each(['xx', ''])('a saved locale %j is replaced by the detected one and saved', async (saved) => {
    onboarded({ locale: saved });
    await start();
    expect(bridge.stored.get('locale')).toBe('en');
  });

  test('settings that cannot be loaded show the welcome dialog', async () => {
    bridge.fail('plugin:store|load', 'broken store');
    await start();
    expect(screen.getByText('Get Started')).toBeInTheDocument();
  });
});

describe('single file', () => {
  test('a dropped PDF is probed, compressed to the chosen path and shown as done', async () => {
    onboarded({ autoGrayscaleEnabled: false });
    bridge.on('compress_pdf', () => compressResult());
    await start();
    await drop('/report.pdf');
    expect(button('Compress PDF')).toBeInTheDocument();
    await fireEvent.click(button('Compress PDF'));
    await flush();
    expect(bridge.callsOf('get_output_path')).toEqual([{ inputPath: '/report.pdf', suffix: 'compressed' }]);
    expect(bridge.callsOf('plugin:dialog|save')[0]).toEqual({
      options: {
        title: 'Save compressed PDF',
        defaultPath: '/docs/report-compressed.pdf',
        filters: [{ name: 'PDF Files', extensions: ['pdf'] }],
      },
    });
    const settings = bridge.callsOf('compress_pdf')[0].settings as Record<string, unknown>;
    expect(Object.keys(settings)).toEqual([
      'inputPath',
      'outputPath',
      'preset',
      'ocr',
      'dpi',
      'forceGrayscale',
      'autoGrayscale',
    ]);
    expect(settings).toEqual({
      inputPath: '/report.pdf',
      outputPath: '/out/chosen.pdf',
      preset: 'balanced',
      ocr: false,
      dpi: 0,
      forceGrayscale: false,
      autoGrayscale: false,
    });
    await waitFor(() => expect(screen.getByText('Compressed!')).toBeInTheDocument());
  });

  test('a cancelled save dialog stays on the loaded screen', async () => {
    onboarded();
    bridge.on('plugin:dialog|save', () => null);
    await start();
    await drop('/report.pdf');
    await fireEvent.click(button('Compress PDF'));
    await flush();
    expect(bridge.callsOf('compress_pdf')).toEqual([]);
    expect(button('Compress PDF')).toBeInTheDocument();
  });

  test('the button reads Process PDF only while None is chosen', async () => {
    onboarded();
    await start();
    await drop('/report.pdf');
    await fireEvent.click(button('None'));
    expect(button('Process PDF')).toBeInTheDocument();
    await fireEvent.click(button('Maximum'));
    expect(button('Compress PDF')).toBeInTheDocument();
  });

  test('Cancel returns at once to a fresh panel and the late cancelled answer shows no error', async () => {
    onboarded();
    const answer = deferred<unknown>();
    bridge.on('compress_pdf', () => answer.promise);
    bridge.on('cancel_compression', () => null);
    await start();
    await drop('/report.pdf');
    await fireEvent.click(button('Maximum'));
    await fireEvent.click(button('Compress PDF'));
    await flush();
    expect(screen.getByText('Compressing...')).toBeInTheDocument();
    await fireEvent.click(button('Cancel'));
    await fireEvent.click(button('Confirm cancellation?'));
    expect(button('Compress PDF')).toBeInTheDocument();
    expect(button('Balanced')).toHaveAttribute('aria-pressed', 'true');
    answer.reject('Compression cancelled');
    await flush();
    expect(screen.queryByText('Something went wrong')).not.toBeInTheDocument();
    expect(bridge.callsOf('cancel_compression')).toHaveLength(1);
  });

  test.each([
    ['ENCRYPTED_PDF', 'Sorry, encrypted PDFs are not supported yet.'],
    ['Compression task failed: disk full', 'Compression failed: Compression task failed: disk full'],
  ])('a job failing with %s shows the error screen', async (native, shown) => {
    onboarded();
    bridge.fail('compress_pdf', native);
    await start();
    await drop('/report.pdf');
    await fireEvent.click(button('Compress PDF'));
    await flush();
    expect(screen.getByText('Something went wrong')).toBeInTheDocument();
    expect(screen.getByText(new RegExp(shown.replace(/[.?]/g, '\\$&')))).toBeInTheDocument();
  });

  test('a failed probe shows the error; Try Again goes back to the start screen', async () => {
    onboarded();
    bridge.fail('probe_pdf', 'not a PDF');
    await start();
    await drop('/report.pdf');
    expect(screen.getByText('Failed to load PDF: not a PDF')).toBeInTheDocument();
    await fireEvent.click(button('Try Again'));
    expect(screen.getByText('Drop your PDF here')).toBeInTheDocument();
  });

  test('an encrypted file cannot be compressed', async () => {
    onboarded();
    bridge.on('probe_pdf', () => probeResult({ isEncrypted: true }));
    await start();
    await drop('/locked.pdf');
    expect(button('Compress PDF')).toBeDisabled();
    expect(screen.getByRole('img', { name: 'Encrypted' })).toBeInTheDocument();
  });
});

describe('drops', () => {
  test('a drop on the loaded screen is held, told of once, and discarded by Start over', async () => {
    onboarded();
    await start();
    await drop('/first.pdf');
    await drop('/second.pdf');
    expect(bridge.callsOf('probe_pdf')).toHaveLength(1);
    expect(screen.getAllByRole('alert').map((toast) => toast.textContent?.trim())).toEqual([
      'This screen does not take dropped files: start over, then drop them again.',
    ]);
    await fireEvent.click(screen.getByRole('switch', { name: /OCR/ }));
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    await fireEvent.click(button('Start over'));
    await flush();
    expect(bridge.callsOf('probe_pdf')).toHaveLength(1);
    expect(screen.getByText('Drop your PDF here')).toBeInTheDocument();
  });

  test('a drop held on the error screen is loaded once Try Again returns to the start', async () => {
    onboarded();
    bridge.fail('probe_pdf', 'broken');
    await start();
    await drop('/bad.pdf');
    bridge.on('probe_pdf', () => probeResult());
    await drop('/good.pdf');
    expect(bridge.callsOf('probe_pdf')).toHaveLength(1);
    await fireEvent.click(button('Try Again'));
    await flush();
    expect(bridge.callsOf('probe_pdf').at(-1)).toEqual({ path: '/good.pdf' });
    expect(button('Compress PDF')).toBeInTheDocument();
  });

  test('a drop without PDFs shows an error toast that stays', async () => {
    onboarded();
    await start();
    await drop('/letter.docx');
    expect(screen.getByRole('alert')).toHaveTextContent('Unsupported file type: .docx. Accepted: pdf');
  });

  test('several PDFs open the batch screen', async () => {
    onboarded();
    await start();
    await drop('/a.pdf', '/b.pdf');
    expect(screen.getAllByText('2 files selected')).toHaveLength(2);
  });
});

test.each([
  [['/a.pdf', '/b.pdf'], '2 files selected'],
  [['/a.pdf'], 'Compress PDF'],
  ['/a.pdf', 'Compress PDF'],
])('choosing %j in the drop zone dialog opens %s', async (answer, shown) => {
  onboarded();
  bridge.on('plugin:dialog|open', () => answer);
  await start();
  await fireEvent.click(button(/Drop your PDF here/));
  await flush();
  expect(screen.getAllByText(shown).length).toBeGreaterThan(0);
});

describe('batch', () => {
  test('Compress All without a folder asks for one; cancelling starts nothing', async () => {
    onboarded();
    bridge.on('plugin:dialog|open', () => null);
    await start();
    await drop('/a.pdf', '/b.pdf');
    await fireEvent.click(button('Compress All'));
    await flush();
    expect(bridge.callsOf('plugin:dialog|open')[0]).toEqual({
      options: { title: 'Choose output folder', directory: true },
    });
    expect(bridge.callsOf('compress_pdf')).toEqual([]);
  });

  test('a run goes from progress to the summary', async () => {
    onboarded();
    bridge.on('plugin:dialog|open', () => '/out');
    bridge.on('compress_pdf', () => compressResult({ inputSize: 2000, outputSize: 1000 }));
    await start();
    await drop('/a.pdf', '/b.pdf');
    await fireEvent.click(button('Compress All'));
    await flush(10);
    expect(screen.getByText('2 files compressed')).toBeInTheDocument();
    expect(screen.getByTestId('saved')).toHaveTextContent('Saved 2.0 KB total · 50% smaller overall');
    expect(bridge.callsOf('compress_pdf').map((c) => (c.settings as { outputPath: string }).outputPath)).toEqual([
      '/out/a-compressed.pdf',
      '/out/b-compressed.pdf',
    ]);
  });

  test('Remove All returns to the start screen', async () => {
    onboarded();
    await start();
    await drop('/a.pdf', '/b.pdf');
    await fireEvent.click(button('Remove All'));
    expect(screen.getByText('Drop your PDF here')).toBeInTheDocument();
  });
});

describe('menus', () => {
  test('native menu events wait for the welcome dialog to be completed', async () => {
    await start();
    bridge.emit('show-about', null);
    await flush();
    expect(screen.queryByText('A Cindrovale product')).toBeNull();
    await fireEvent.click(button('Get Started'));
    await flush();
    bridge.emit('show-about', null);
    await flush();
    expect(screen.getByText('A Cindrovale product')).toBeInTheDocument();
    bridge.emit('check-updates', null);
    await flush();
    expect(bridge.callsOf('check_for_updates')).toHaveLength(2);
  });

  test('Show Guide on the loaded screen runs the seen tour again', async () => {
    onboarded();
    await start();
    await drop('/report.pdf');
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(tours.started).toBe(0);
    document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
    await flush();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Show Guide' }));
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(bridge.stored.has('tour_compress')).toBe(false);
    expect(tours.started).toBe(1);

    // The request ends with the tour: later files and Start over do not bring it back.
    tours.finish();
    await flush();
    await fireEvent.click(button('Start over'));
    await drop('/other.pdf');
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(tours.started).toBe(1);
  });

  test('the tour waits while the Settings dialog is open', async () => {
    tours.started = 0;
    onboarded({ tour_compress: false });
    await start();
    await fireEvent.click(button('Settings'));
    await drop('/report.pdf');
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(tours.started).toBe(0);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(tours.started).toBe(1);
  });

  test('a cancelled job that still wrote its file says where, without the text layer', async () => {
    onboarded();
    const answer = deferred<unknown>();
    bridge.on('get_output_path', () => '/docs/report-compressed.pdf');
    bridge.on('plugin:dialog|save', () => '/docs/out.pdf');
    bridge.on('compress_pdf', () => answer.promise);
    bridge.on('cancel_compression', () => null);
    await start();
    await drop('/report.pdf');
    await fireEvent.click(screen.getByRole('switch', { name: /OCR/ }));
    await fireEvent.click(button('Compress PDF'));
    await flush();
    await fireEvent.click(button('Cancel'));
    await fireEvent.click(button('Confirm cancellation?'));
    await flush();
    answer.resolve(compressResult({ outputPath: '/docs/out.pdf' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(
      'Cancelled too late: the compressed file was saved without the text layer to /docs/out.pdf',
    );
  });

  test.each([
    ['a single file', ['/report.pdf'], 'Compress PDF'],
    ['a batch', ['/a.pdf', '/b.pdf', '/c.pdf'], 'Compress All'],
  ])('an OCR failure in %s is told on the result, once, not in toasts', async (_, paths, start_) => {
    onboarded({ ocrEnabled: true });
    bridge.on('plugin:dialog|open', () => '/out');
    let calls = 0;
    const failure = { ocrError: 'OCR: save image failed: Not a directory', ocrReason: 'temp-folder' as const, ocrLayeredPages: 0, ocrPages: 2 };
    bridge.on('compress_pdf', () => compressResult(calls++ < 2 ? failure : { ocrLayeredPages: 2, ocrPages: 2 }));
    await start();
    await drop(...paths);
    await fireEvent.click(button(start_));
    await flush(10);
    expect(screen.queryAllByRole('alert')).toEqual([]);
    const notices = screen.getAllByRole('status').map((notice) => notice.textContent?.replace(/\s+/g, ' ').trim());
    const reason = 'the temporary folder cannot be written';
    expect(notices).toEqual([
      expect.stringContaining(
        paths.length === 1
          ? `Text recognition failed: ${reason}. The compressed file was saved with no text layer added.`
          : `Text recognition failed: ${reason}. Files saved with no text layer added: 2.`,
      ),
    ]);
  });

  test('the Start over button shows on every screen but the start and running ones', async () => {
    onboarded();
    await start();
    expect(screen.queryByRole('button', { name: 'Start over' })).toBeNull();
    await drop('/report.pdf');
    expect(button('Start over')).toBeInTheDocument();
  });
});
