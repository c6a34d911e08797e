import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../../test/fakeBridge';
import { compressResult, deferred, probeResult } from '../../test/fixtures';
import type { JobOptions } from '../presets';

let bridge: FakeBridge;

const options: JobOptions = { preset: 'maximum', ocr: false, dpi: 0, forceGrayscale: true, autoGrayscale: true };

async function load() {
  vi.resetModules();
  const { settingsStore } = await import('./settings.svelte');
  await settingsStore.loadSettings();
  await settingsStore.update({ analyticsEnabled: true });
  const { bulkStore, bulkOutputPath } = await import('./bulk.svelte');
  const { toastStore } = await import('./toast.svelte');
  return { bulkStore, bulkOutputPath, toastStore };
}

const statuses = (files: { status: string; error: string | null }[]) => files.map((f) => [f.status, f.error]);

beforeEach(() => {
  bridge = installBridge();
  bridge.on('probe_pdf', ({ path }) => probeResult({ filePath: String(path) }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('adding', () => {
  test('duplicates in one call or already listed are warned about and not added', async () => {
    const { bulkStore, toastStore } = await load();
    await bulkStore.addFiles(['C:\\in\\a.pdf', 'C:\\in\\a.pdf', '/in/b.pdf']);
    await bulkStore.addFiles(['/in/b.pdf']);
    expect(bulkStore.files.map((f) => [f.fileName, f.status])).toEqual([
      ['a.pdf', 'waiting'],
      ['b.pdf', 'waiting'],
    ]);
    expect(toastStore.toasts.map((t) => [t.type, t.message])).toEqual([
      ['warning', '"b.pdf" is already in the list.'],
      ['warning', '"a.pdf" is already in the list.'],
    ]);
    expect(bulkStore.files[0].id).toMatch(/^bulk-\d+$/);
    toastStore.clear();
  });

  test('a row whose probe fails vanishes while the others probe on, with a warning', async () => {
    const { bulkStore, toastStore } = await load();
    const slow = deferred<unknown>();
    bridge.on('probe_pdf', ({ path }) => {
      if (path === '/bad.pdf') throw 'not a PDF';
      if (path === '/slow.pdf') return slow.promise;
      return probeResult();
    });
    const adding = bulkStore.addFiles(['/slow.pdf', '/bad.pdf', '/good.pdf']);
    await flush();
    expect(bulkStore.files.map((f) => [f.fileName, f.status])).toEqual([
      ['slow.pdf', 'probing'],
      ['good.pdf', 'waiting'],
    ]);
    slow.resolve(probeResult());
    await adding;
    expect(bulkStore.files.map((f) => f.status)).toEqual(['waiting', 'waiting']);
    expect(toastStore.toasts.map((t) => [t.type, t.message])).toEqual([['warning', '"bad.pdf" was not added: not a PDF']]);
    toastStore.clear();
  });
});

test('output names use the stem and a forward slash after the folder', async () => {
  const { bulkOutputPath } = await load();
  expect(bulkOutputPath('D:\\out', 'C:\\a\\report.pdf')).toBe('D:\\out/report-compressed.pdf');
  expect(bulkOutputPath('D:\\out', 'C:\\b\\report.pdf')).toBe('D:\\out/report-compressed.pdf');
});

test('rows never take a name that another row, another input or a file on disk holds', async () => {
  const { bulkStore } = await load();
  bridge.on('compress_pdf', () => compressResult());
  bridge.onDisk.add('/out/kcs-compressed.pdf').add('/out/kcs-compressed-2.pdf');
  const inputs = ['/in/kcs.pdf', '/a/report.pdf', '/b/Report.pdf', '/in/a.pdf', '/out/a-compressed.pdf'];
  await bulkStore.addFiles(inputs);
  bulkStore.setOutputFolder('/out');
  await bulkStore.startAll(options);
  const outputs = [
    '/out/kcs-compressed-3.pdf',
    '/out/report-compressed.pdf',
    '/out/Report-compressed-2.pdf',
    '/out/a-compressed-2.pdf',
    '/out/a-compressed-compressed.pdf',
  ];
  expect(bridge.callsOf('compress_pdf').map((c) => (c.settings as { outputPath: string }).outputPath)).toEqual(outputs);
  expect(bulkStore.files.map((f) => f.outputPath)).toEqual(outputs);
});

test('a row whose folder cannot be checked fails with the reason and the run goes on', async () => {
  const { bulkStore } = await load();
  bridge.on('compress_pdf', () => compressResult());
  let checks = 0;
  bridge.on('plugin:disk|exists', ({ paths }) => {
    if (++checks === 1) throw 'permission denied';
    return (paths as string[]).map(() => false);
  });
  await bulkStore.addFiles(['/a.pdf', '/b.pdf']);
  bulkStore.setOutputFolder('/out');
  await bulkStore.startAll(options);
  expect(statuses(bulkStore.files)).toEqual([
    ['error', 'permission denied'],
    ['done', null],
  ]);
});

describe('running', () => {
  test('nothing runs without an output folder', async () => {
    const { bulkStore } = await load();
    await bulkStore.addFiles(['/a.pdf']);
    await bulkStore.startAll(options);
    expect(bridge.callsOf('compress_pdf')).toEqual([]);
  });

  test('one failure of three keeps its native text and the run goes on', async () => {
    const { bulkStore } = await load();
    bridge.on('compress_pdf', ({ settings }) => {
      const { inputPath } = settings as { inputPath: string };
      if (inputPath === '/b.pdf') throw 'Compression task failed: bad image';
      return compressResult({ inputSize: 1000, outputSize: 400 });
    });
    await bulkStore.addFiles(['/a.pdf', '/b.pdf', '/c.pdf']);
    bulkStore.setOutputFolder('/out');
    await bulkStore.startAll(options);
    expect(statuses(bulkStore.files)).toEqual([
      ['done', null],
      ['error', 'Compression task failed: bad image'],
      ['done', null],
    ]);
    expect(bridge.callsOf('compress_pdf')[0]).toEqual({
      settings: { inputPath: '/a.pdf', outputPath: '/out/a-compressed.pdf', ...options },
    });
    expect([bulkStore.completedFiles, bulkStore.errorFiles, bulkStore.totalSaved]).toEqual([2, 1, 1200]);
    expect(bulkStore.files[0].progress).toBe(100);
    expect(bulkStore.isCompressing).toBe(false);
    expect(bridge.callsOf('plugin:analytics|track_event').at(-1)).toEqual({
      name: 'compression_completed',
      props: { mode: 'bulk', total: '3', completed: '2', errors: '1' },
    });
  });

  test('Cancel All during the second file marks it cancelled, not failed, and stops', async () => {
    const { bulkStore } = await load();
    const second = deferred<unknown>();
    let calls = 0;
    bridge.on('compress_pdf', () => (++calls === 2 ? second.promise : compressResult()));
    bridge.on('cancel_compression', () => {
      second.reject('Compression cancelled');
      return null;
    });
    await bulkStore.addFiles(['/a.pdf', '/b.pdf', '/c.pdf']);
    bulkStore.setOutputFolder('/out');
    const run = bulkStore.startAll(options);
    await flush();
    bridge.emit('compress-progress', { percent: 33.5, currentImage: 1, totalImages: 3 });
    expect(bulkStore.files[1].progress).toBe(34);
    bulkStore.cancelAll();
    await run;
    expect(statuses(bulkStore.files)).toEqual([
      ['done', null],
      ['cancelled', null],
      ['waiting', null],
    ]);
    expect([bulkStore.errorFiles, bulkStore.cancelledFiles, bulkStore.notStartedFiles]).toEqual([0, 1, 1]);
    expect(bulkStore.wasCancelled).toBe(true);
    // The event keeps counting the cancelled file among its errors.
    expect(bridge.callsOf('plugin:analytics|track_event').at(-1)?.props).toEqual({
      mode: 'bulk',
      total: '3',
      completed: '1',
      errors: '1',
    });
  });

  test('Compress All after Cancel All waits for the cancelled job; the late file is named and kept', async () => {
    const { bulkStore, toastStore } = await load();
    const first = deferred<unknown>();
    bridge.on('compress_pdf', ({ settings }) => {
      const { outputPath } = settings as { outputPath: string };
      const answer = (size: number) => {
        bridge.onDisk.add(outputPath);
        return compressResult({ outputPath, outputSize: size });
      };
      return bridge.callsOf('compress_pdf').length === 1 ? first.promise.then(() => answer(801)) : answer(993);
    });
    bridge.on('cancel_compression', () => null);
    await bulkStore.addFiles(['/in/huge.pdf']);
    bulkStore.setOutputFolder('/out');
    const cancelled = bulkStore.startAll({ ...options, preset: 'ultra' });
    await flush();
    bulkStore.cancelAll();
    const next = bulkStore.startAll(options);
    await flush();
    // The cancelled job still runs: the new run has not started its job and takes no events.
    expect(bridge.callsOf('compress_pdf')).toHaveLength(1);
    bridge.emit('compress-progress', { percent: 90, currentImage: 9, totalImages: 10 });
    expect(bulkStore.files.map((f) => [f.status, f.progress])).toEqual([['waiting', 0]]);
    // Its cancel came too late: it saves its file, which the new run names and leaves alone.
    first.resolve(null);
    await Promise.all([cancelled, next]);
    expect(bridge.callsOf('compress_pdf').map((c) => (c.settings as { outputPath: string }).outputPath)).toEqual([
      '/out/huge-compressed.pdf',
      '/out/huge-compressed-2.pdf',
    ]);
    expect(bulkStore.files.map((f) => [f.status, f.outputPath, f.result?.outputSize])).toEqual([
      ['done', '/out/huge-compressed-2.pdf', 993],
    ]);
    expect(toastStore.toasts.map((t) => [t.type, t.message])).toEqual([
      ['warning', 'Cancelled too late: the compressed file was saved to /out/huge-compressed.pdf'],
    ]);
    toastStore.clear();
  });

  test('Cancel All while the run waits for an earlier job starts no job of its own', async () => {
    const { bulkStore } = await load();
    const first = deferred<unknown>();
    bridge.on('compress_pdf', () => first.promise);
    bridge.on('cancel_compression', () => null);
    await bulkStore.addFiles(['/a.pdf', '/b.pdf']);
    bulkStore.setOutputFolder('/out');
    const cancelled = bulkStore.startAll(options);
    await flush();
    bulkStore.cancelAll();
    const next = bulkStore.startAll(options);
    await flush();
    bulkStore.cancelAll();
    first.reject('Compression cancelled');
    await Promise.all([cancelled, next]);
    expect(bridge.callsOf('compress_pdf')).toHaveLength(1);
    expect(statuses(bulkStore.files)).toEqual([
      ['waiting', null],
      ['waiting', null],
    ]);
    expect([bulkStore.isCompressing, bulkStore.wasCancelled]).toEqual([false, true]);
  });

  test('an encrypted file fails at once: no native job and no output name for it', async () => {
    const { bulkStore } = await load();
    bridge.on('probe_pdf', ({ path }) => probeResult({ filePath: String(path), isEncrypted: path === '/locked.pdf' }));
    bridge.on('compress_pdf', () => compressResult());
    await bulkStore.addFiles(['/locked.pdf', '/b.pdf']);
    bulkStore.setOutputFolder('/out');
    await bulkStore.startAll(options);
    expect(statuses(bulkStore.files)).toEqual([
      ['error', 'ENCRYPTED_PDF'],
      ['done', null],
    ]);
    expect(bulkStore.files[0].outputPath).toBeNull();
    expect(bridge.callsOf('compress_pdf').map((c) => (c.settings as { inputPath: string }).inputPath)).toEqual(['/b.pdf']);
    expect(bulkStore.wasCancelled).toBe(false);
  });

  test('a new run resets earlier rows and reset keeps the ids growing', async () => {
    const { bulkStore } = await load();
    bridge.on('compress_pdf', () => compressResult());
    await bulkStore.addFiles(['/a.pdf']);
    bulkStore.setOutputFolder('/out');
    await bulkStore.startAll(options);
    const firstId = Number(bulkStore.files[0].id.slice(5));
    bulkStore.reset();
    expect([bulkStore.files, bulkStore.outputFolder]).toEqual([[], null]);
    await bulkStore.addFiles(['/a.pdf']);
    expect(Number(bulkStore.files[0].id.slice(5))).toBe(firstId + 1);
  });
});
