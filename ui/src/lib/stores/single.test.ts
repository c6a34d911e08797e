import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../../test/fakeBridge';
import { compressResult, deferred, probeResult } from '../../test/fixtures';
import type { CompressSettings } from '../native/types';

let bridge: FakeBridge;

async function stores() {
  vi.resetModules();
  const { settingsStore } = await import('./settings.svelte');
  await settingsStore.loadSettings();
  await settingsStore.update({ analyticsEnabled: true, errorReportingEnabled: false });
  return {
    pdfStore: (await import('./pdf.svelte')).pdfStore,
    compressionStore: (await import('./compression.svelte')).compressionStore,
    dropStore: (await import('./drop.svelte')).dropStore,
  };
}

const events = () => bridge.callsOf('plugin:analytics|track_event');

const settings: CompressSettings = {
  inputPath: '/docs/in.pdf',
  outputPath: '/docs/in-compressed.pdf',
  preset: 'balanced',
  ocr: false,
  dpi: 0,
  forceGrayscale: false,
  autoGrayscale: true,
};

beforeEach(() => {
  bridge = installBridge();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('pdfStore', () => {
  test('a successful probe keeps the answer and reports the selection', async () => {
    const { pdfStore } = await stores();
    bridge.on('probe_pdf', () => probeResult({ pageCount: 2, imageCount: 5 }));
    await pdfStore.loadPdf('/docs/report.pdf');
    expect(bridge.callsOf('probe_pdf')).toEqual([{ path: '/docs/report.pdf' }]);
    expect(pdfStore.pdfMeta?.pageCount).toBe(2);
    expect(pdfStore.isLoading).toBe(false);
    expect(events()).toContainEqual({ name: 'file_selected', props: { pageCount: 2, imageCount: 5 } });
  });

  test('a failed probe clears the old answer and keeps the message', async () => {
    const { pdfStore } = await stores();
    bridge.on('probe_pdf', () => probeResult());
    await pdfStore.loadPdf('/a.pdf');
    bridge.fail('probe_pdf', 'Probe task failed: broken');
    await pdfStore.loadPdf('/b.pdf');
    expect(pdfStore.pdfMeta).toBeNull();
    expect(pdfStore.error).toBe('Failed to load PDF: Probe task failed: broken');
    expect(pdfStore.isLoading).toBe(false);
  });
});

describe('compressionStore', () => {
  test('a job relays progress, keeps the result and a copy of its settings, then unsubscribes', async () => {
    const { compressionStore } = await stores();
    const answer = deferred<unknown>();
    bridge.on('compress_pdf', () => answer.promise);
    const run = compressionStore.startCompression(settings);
    await flush();
    expect(compressionStore.isCompressing).toBe(true);
    bridge.emit('compress-progress', { percent: 40, currentImage: 2, totalImages: 5 });
    expect(compressionStore.progress).toEqual({ percent: 40, currentImage: 2, totalImages: 5 });
    answer.resolve(compressResult());
    await run;
    expect(bridge.callsOf('compress_pdf')).toEqual([{ settings }]);
    expect(compressionStore.result).toEqual(compressResult());
    expect(compressionStore.usedSettings).toEqual(settings);
    expect(compressionStore.usedSettings).not.toBe(settings);
    expect(compressionStore.isCompressing).toBe(false);
    await flush();
    expect(bridge.listenerCount('compress-progress')).toBe(0);
    expect(events().map((e) => e.name)).toEqual(['compression_started', 'compression_completed']);
  });

  test.each([
    ['Compression cancelled', null],
    ['Compression task failed: job cancelled by user', null],
    ['ENCRYPTED_PDF', 'Compression failed: ENCRYPTED_PDF'],
    ['Cancelled', 'Compression failed: Cancelled'],
  ])('a job failing with %s leaves the error %s', async (native, expected) => {
    const { compressionStore } = await stores();
    bridge.fail('compress_pdf', native);
    await compressionStore.startCompression(settings);
    expect(compressionStore.error).toBe(expected);
    expect(compressionStore.result).toBeNull();
    expect(events().some((e) => e.name === 'compression_failed')).toBe(expected !== null);
  });

  test('a failure text is sent without the file paths', async () => {
    const { compressionStore } = await stores();
    bridge.fail('compress_pdf', new Error('cannot write /docs/in-compressed.pdf'));
    await compressionStore.startCompression(settings);
    expect(compressionStore.error).toBe('Compression failed: cannot write /docs/in-compressed.pdf');
    expect(events().at(-1)).toEqual({ name: 'compression_failed', props: { error: 'cannot write <file>' } });
  });

  test('cancel leaves the compressing state at once; a late success is still kept', async () => {
    const { compressionStore } = await stores();
    const answer = deferred<unknown>();
    bridge.on('compress_pdf', () => answer.promise);
    bridge.on('cancel_compression', () => null);
    const run = compressionStore.startCompression(settings);
    await flush();
    bridge.emit('compress-progress', { percent: 10, currentImage: 0, totalImages: 0 });
    await compressionStore.cancelCompression();
    expect(compressionStore.isCompressing).toBe(false);
    expect(compressionStore.progress).toBeNull();
    expect(events().at(-1)).toEqual({ name: 'compression_cancelled', props: null });
    expect(compressionStore.lateSave).toBeNull();
    answer.resolve(compressResult({ outputPath: '/docs/out.pdf' }));
    await run;
    expect(compressionStore.result).not.toBeNull();
    // The user believes nothing was written: the store tells where the file went, once.
    expect(compressionStore.takeLateSave()).toEqual({ outputPath: '/docs/out.pdf', ocr: null });
    expect(compressionStore.takeLateSave()).toBeNull();
  });

  test.each([
    [{ ocrLayeredPages: 1, ocrPages: 6 }, { done: 1, total: 6 }, 'Text layer added to pages: 1 of 6.'],
    [{ ocrLayeredPages: 0, ocrPages: 6 }, { done: 0, total: 6 }, 'saved without the text layer'],
    [{ ocrError: 'x', ocrLayeredPages: 0, ocrPages: 6 }, { done: 0, total: 6 }, 'saved without the text layer'],
  ])('a job cancelled during recognition says how many pages got text: %o', async (answer, ocr, said) => {
    const { compressionStore } = await stores();
    const { lateSaveNotice } = await import('./compression.svelte');
    const { t } = await import('../i18n/index.svelte');
    const late = deferred<unknown>();
    bridge.on('compress_pdf', () => late.promise);
    bridge.on('cancel_compression', () => null);
    const run = compressionStore.startCompression({ ...settings, ocr: true });
    await flush();
    await compressionStore.cancelCompression();
    late.resolve(compressResult({ outputPath: '/docs/out.pdf', ...answer }));
    await run;
    const taken = compressionStore.takeLateSave()!;
    expect(taken).toEqual({ outputPath: '/docs/out.pdf', ocr });
    const { key, params } = lateSaveNotice(taken);
    expect(t(key, params)).toContain(said);
  });

  test('a failed cancel command is logged and still leaves the compressing state', async () => {
    const { compressionStore } = await stores();
    bridge.on('compress_pdf', () => new Promise(() => {}));
    bridge.fail('cancel_compression', 'gone');
    void compressionStore.startCompression(settings);
    await compressionStore.cancelCompression();
    expect(compressionStore.isCompressing).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Cancel error:', 'gone');
    expect(events().some((e) => e.name === 'compression_cancelled')).toBe(false);
  });

  test('the late answer of a replaced job does not reach the newer one', async () => {
    const { compressionStore } = await stores();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const answers = [first, second];
    bridge.on('compress_pdf', () => answers.shift()!.promise);
    const firstRun = compressionStore.startCompression(settings);
    const secondRun = compressionStore.startCompression({ ...settings, preset: 'maximum' });
    first.resolve(compressResult({ outputSize: 999 }));
    await firstRun;
    expect(compressionStore.result).toBeNull();
    expect(compressionStore.isCompressing).toBe(true);
    second.resolve(compressResult({ outputSize: 100 }));
    await secondRun;
    expect(compressionStore.result?.outputSize).toBe(100);
    expect(compressionStore.usedSettings?.preset).toBe('maximum');
  });

  test('a job started after a cancel waits for the cancelled one and shows only its own progress', async () => {
    const { compressionStore } = await stores();
    const first = deferred<unknown>();
    bridge.on('compress_pdf', () => (bridge.callsOf('compress_pdf').length === 1 ? first.promise : compressResult()));
    bridge.on('cancel_compression', () => null);
    const cancelled = compressionStore.startCompression(settings);
    await flush();
    await compressionStore.cancelCompression();
    const next = compressionStore.startCompression({ ...settings, preset: 'maximum' });
    await flush();
    expect(bridge.callsOf('compress_pdf')).toHaveLength(1);
    bridge.emit('compress-progress', { percent: 80, currentImage: 8, totalImages: 10 });
    expect(compressionStore.progress).toBeNull();
    first.reject('Compression cancelled');
    await Promise.all([cancelled, next]);
    expect(bridge.callsOf('compress_pdf')).toHaveLength(2);
    expect(compressionStore.result).not.toBeNull();
    expect(compressionStore.error).toBeNull();
  });

  test('a job cancelled while it waits for its turn never starts', async () => {
    const { compressionStore } = await stores();
    const first = deferred<unknown>();
    bridge.on('compress_pdf', () => first.promise);
    bridge.on('cancel_compression', () => null);
    const cancelled = compressionStore.startCompression(settings);
    await flush();
    await compressionStore.cancelCompression();
    const waiting = compressionStore.startCompression(settings);
    await flush();
    await compressionStore.cancelCompression();
    first.reject('Compression cancelled');
    await Promise.all([cancelled, waiting]);
    expect(bridge.callsOf('compress_pdf')).toHaveLength(1);
    expect([compressionStore.isCompressing, compressionStore.error, compressionStore.result]).toEqual([false, null, null]);
  });

  test('without a bridge a job fails cleanly', async () => {
    const { compressionStore } = await stores();
    delete window.__VELLOMA__;
    await compressionStore.startCompression(settings);
    expect(compressionStore.error).toBe('Compression failed: Native bridge unavailable');
    expect(compressionStore.isCompressing).toBe(false);
  });
});

describe('dropStore', () => {
  test.each([
    [['/x/a.PDF', '/x/b.txt'], '/x/a.PDF', [], null],
    [['/x/b.txt', '/x/c.pdf'], '/x/c.pdf', [], null],
    [['/x/a.pdf', '/x/b.txt', '/x/c.pdf'], null, ['/x/a.pdf', '/x/c.pdf'], null],
    [['/x/letter.docx'], null, [], 'Unsupported file type: .docx. Accepted: pdf'],
    [['/x/README'], null, [], 'Unsupported file type: .. Accepted: pdf'],
  ])('a drop of %j keeps %s and %j', async (paths, single, several, error) => {
    const { dropStore } = await stores();
    const end = dropStore.init();
    await flush();
    bridge.emit('drag-over', { position: { x: 1, y: 1 } });
    expect(dropStore.isDragging).toBe(true);
    bridge.emit('drag-drop', { paths, position: { x: 1, y: 1 } });
    expect(dropStore.isDragging).toBe(false);
    expect(dropStore.droppedFile).toBe(single);
    expect(dropStore.droppedFiles).toEqual(several);
    expect(dropStore.error).toBe(error);
    end();
    await flush();
    expect(bridge.listenerCount('drag-drop')).toBe(0);
  });

  test('taking a drop clears it; leaving ends the highlight; an empty drop changes nothing more', async () => {
    const { dropStore } = await stores();
    dropStore.init();
    await flush();
    bridge.emit('drag-drop', { paths: ['/a.pdf', '/b.pdf'] });
    expect(dropStore.consumeDroppedFiles()).toEqual(['/a.pdf', '/b.pdf']);
    expect(dropStore.droppedFiles).toEqual([]);
    bridge.emit('drag-drop', { paths: ['/a.pdf'] });
    bridge.emit('drag-drop', { paths: [] });
    expect(dropStore.consumeDroppedFile()).toBe('/a.pdf');
    expect(dropStore.droppedFile).toBeNull();
    bridge.emit('drag-over', { position: { x: 0, y: 0 } });
    bridge.emit('drag-leave', null);
    expect(dropStore.isDragging).toBe(false);
  });
});
