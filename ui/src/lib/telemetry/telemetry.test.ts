import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installBridge, type FakeBridge } from '../../test/fakeBridge';

const rollbar = vi.hoisted(() => ({
  created: [] as Record<string, unknown>[],
  errors: [] as unknown[][],
  configured: [] as Record<string, unknown>[],
}));

vi.mock('rollbar', () => ({
  default: class {
    constructor(config: Record<string, unknown>) {
      rollbar.created.push(config);
    }
    error(...args: unknown[]) {
      rollbar.errors.push(args);
    }
    configure(config: Record<string, unknown>) {
      rollbar.configured.push(config);
    }
  },
}));

vi.stubEnv('VITE_ERROR_REPORT_TOKEN', '0123456789abcdef0123456789abcdef');

let bridge: FakeBridge;

async function load() {
  vi.resetModules();
  const { settingsStore } = await import('../stores/settings.svelte');
  const analytics = await import('./analytics');
  const reports = await import('./errorReports');
  await settingsStore.loadSettings();
  return { settingsStore, ...analytics, ...reports };
}

beforeEach(() => {
  bridge = installBridge();
  rollbar.created.length = 0;
  rollbar.errors.length = 0;
  rollbar.configured.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe('trackEvent', () => {
  test('without consent sends nothing and warns once per event', async () => {
    const { trackEvent } = await load();
    await trackEvent('app_started', { locale: 'en' });
    await trackEvent('compression_cancelled');
    expect(bridge.callsOf('plugin:analytics|track_event')).toEqual([]);
    expect(console.warn).toHaveBeenCalledTimes(2);
    expect(console.warn).toHaveBeenCalledWith('[Analytics] (disabled) Skipped:', 'app_started');
  });

  test('turning consent on makes the very next event go out, with null props when none', async () => {
    const { trackEvent, settingsStore } = await load();
    await settingsStore.update({ analyticsEnabled: true });
    await trackEvent('compression_cancelled');
    await trackEvent('file_selected', { pageCount: 3, imageCount: 1 });
    expect(bridge.callsOf('plugin:analytics|track_event')).toEqual([
      { name: 'compression_cancelled', props: null },
      { name: 'file_selected', props: { pageCount: 3, imageCount: 1 } },
    ]);
  });

  test('a failing plug-in call is logged and does not reject', async () => {
    const { trackEvent, settingsStore } = await load();
    await settingsStore.update({ analyticsEnabled: true });
    bridge.fail('plugin:analytics|track_event', 'offline');
    await expect(trackEvent('app_started')).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith('[Analytics] Failed to track event:', 'app_started', 'offline');
  });
});

describe('error reports', () => {
  test('no client is created without consent, and reports stay on the console', async () => {
    const { initErrorReports, reportError, hasErrorReportClient } = await load();
    initErrorReports();
    reportError('boom', { context: 'probePdf' });
    expect(rollbar.created).toEqual([]);
    expect(hasErrorReportClient()).toBe(false);
    expect(console.error).toHaveBeenCalledOnce();
  });

  test('with consent one client reports errors, plain texts turned into errors', async () => {
    const { initErrorReports, ensureErrorReports, reportError, settingsStore } = await load();
    await settingsStore.update({ errorReportingEnabled: true });
    initErrorReports();
    ensureErrorReports();
    expect(rollbar.created).toHaveLength(1);
    expect(rollbar.created[0]).toMatchObject({
      environment: 'production',
      captureUncaught: true,
      captureUnhandledRejections: true,
      payload: { client: { javascript: { code_version: '1.3.0', source_map_enabled: true } } },
    });
    reportError('Probe task failed: x', { context: 'probePdf' });
    const [error, context] = rollbar.errors[0] as [Error, unknown];
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe('Probe task failed: x');
    expect(context).toEqual({ context: 'probePdf' });
  });

  test('turning reports off disables the client and on again creates a fresh one', async () => {
    const { initErrorReports, ensureErrorReports, disableErrorReports, reportError, settingsStore } = await load();
    await settingsStore.update({ errorReportingEnabled: true });
    initErrorReports();
    await settingsStore.update({ errorReportingEnabled: false });
    disableErrorReports();
    expect(rollbar.configured).toEqual([{ enabled: false }]);
    reportError(new Error('late'), { context: 'probePdf' });
    expect(rollbar.errors).toEqual([]);
    await settingsStore.update({ errorReportingEnabled: true });
    ensureErrorReports();
    expect(rollbar.created).toHaveLength(2);
  });

  test('a failed probe sends one report with its context and without the path', async () => {
    const { initErrorReports, settingsStore } = await load();
    await settingsStore.update({ errorReportingEnabled: true });
    initErrorReports();
    const { pdfStore } = await import('../stores/pdf.svelte');
    bridge.fail('probe_pdf', 'cannot open /home/me/secret plans.pdf: not a PDF');
    await pdfStore.loadPdf('/home/me/secret plans.pdf');
    expect(rollbar.errors).toHaveLength(1);
    const [error, context] = rollbar.errors[0] as [Error, unknown];
    expect(error.message).toBe('cannot open <file>: not a PDF');
    expect(context).toEqual({ context: 'probePdf' });
  });

  test('withoutPaths removes the named paths, and then their file names, from a message', async () => {
    const { withoutPaths } = await load();
    expect(withoutPaths('cannot open C:\\a b\\x.pdf: denied', ['C:\\a b\\x.pdf', ''])).toBe(
      'cannot open <file>: denied',
    );
    expect(withoutPaths('x.pdf is damaged', ['/in/x.pdf'])).toBe('<file> is damaged');
  });

  test('a failed batch row is reported without its file name or any path', async () => {
    const { initErrorReports, settingsStore } = await load();
    await settingsStore.update({ errorReportingEnabled: true });
    initErrorReports();
    const { bulkStore } = await import('../stores/bulk.svelte');
    bridge.on('probe_pdf', ({ path }) => ({ filePath: path, fileName: 'encrypted-user.pdf', isEncrypted: false }));
    bridge.on('plugin:disk|exists', ({ paths }) => (paths as string[]).map(() => false));
    bridge.fail('compress_pdf', 'Failed to write /out/encrypted-user-compressed.pdf for encrypted-user.pdf');
    await bulkStore.addFiles(['/home/me/encrypted-user.pdf']);
    bulkStore.setOutputFolder('/out');
    await bulkStore.startAll({ preset: 'balanced', ocr: false, dpi: 0, forceGrayscale: false, autoGrayscale: true });
    expect(rollbar.errors).toHaveLength(1);
    const [error, context] = rollbar.errors[0] as [Error, unknown];
    expect(context).toEqual({ context: 'bulkCompress' });
    expect(error.message).toBe('Failed to write <file> for <file>');
    expect(JSON.stringify([error.message, context])).not.toMatch(/encrypted-user/);
  });
});
