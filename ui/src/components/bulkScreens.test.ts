import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../test/fakeBridge';
import { compressResult, probeResult } from '../test/fixtures';
import { i18n } from '../lib/i18n/index.svelte';
import { bulkStore, type BulkStatus } from '../lib/stores/bulk.svelte';
import type { CompressResult } from '../lib/native/types';
import BulkFileList from './BulkFileList.svelte';
import BulkOptions from './BulkOptions.svelte';
import BulkProgress from './BulkProgress.svelte';
import BulkSummary from './BulkSummary.svelte';

let bridge: FakeBridge;

async function rows(...paths: string[]) {
  bulkStore.reset();
  await bulkStore.addFiles(paths);
}

function setRow(index: number, status: BulkStatus, extra: { result?: CompressResult; error?: string; progress?: number; outputPath?: string } = {}) {
  const row = bulkStore.files[index];
  row.status = status;
  row.result = extra.result ?? null;
  row.error = extra.error ?? null;
  row.progress = extra.progress ?? 0;
  row.outputPath = extra.outputPath ?? null;
}

beforeEach(() => {
  bridge = installBridge();
  bridge.on('probe_pdf', () => probeResult({ pageCount: 3, imageCount: 2, fileSize: 2048 }));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  i18n.locale = 'en';
});

const details = () => screen.getAllByTestId('row-detail').map((d) => d.textContent?.replace(/\s+/g, ' ').trim());

describe('BulkFileList', () => {
  test('shows the probe of each row and removes a row on the second click of its button', async () => {
    await rows('/a.pdf', '/b.pdf');
    render(BulkFileList, { props: { onRemoveAll: () => {} } });
    expect(screen.getAllByText('3 pages · 2 images · 2.0 KB')).toHaveLength(2);
    const [first, second] = screen.getAllByRole('button', { name: 'Remove' });
    await fireEvent.click(first);
    expect(first).toHaveAttribute('data-armed', 'true');
    await fireEvent.click(second);
    expect(first).toHaveAttribute('data-armed', 'false');
    await fireEvent.click(second);
    expect(bulkStore.files.map((f) => f.fileName)).toEqual(['a.pdf']);
  });

  test('an encrypted file is marked at once instead of its unknown counts', async () => {
    bridge.on('probe_pdf', ({ path }) =>
      probeResult({ pageCount: 0, imageCount: 0, fileSize: 695_603, isEncrypted: path === '/locked.pdf' }),
    );
    await rows('/locked.pdf');
    render(BulkFileList, { props: { onRemoveAll: () => {} } });
    expect(screen.getByTestId('row-meta').textContent?.trim()).toBe('Encrypted · 679.3 KB');
  });

  test('Remove All empties the list and goes back', async () => {
    await rows('/a.pdf');
    const onRemoveAll = vi.fn();
    render(BulkFileList, { props: { onRemoveAll } });
    await fireEvent.click(screen.getByRole('button', { name: 'Remove All' }));
    expect(bulkStore.files).toEqual([]);
    expect(onRemoveAll).toHaveBeenCalledOnce();
  });
});

describe('BulkOptions', () => {
  test('Compress All sends the options, resolution only for ultra', async () => {
    await rows('/a.pdf');
    bulkStore.setOutputFolder('C:\\work\\out');
    const onStart = vi.fn();
    render(BulkOptions, { props: { onStart, onReset: () => {} } });
    expect(screen.getByText('out')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Ultra' }));
    await fireEvent.click(screen.getByRole('button', { name: '72' }));
    await fireEvent.click(screen.getByRole('switch', { name: /Convert to grayscale/ }));
    await fireEvent.click(screen.getByRole('button', { name: 'Compress All' }));
    await flush();
    expect(onStart).toHaveBeenCalledWith({ preset: 'ultra', ocr: false, dpi: 72, forceGrayscale: true, autoGrayscale: true });
  });

  test.each([
    [3, false, true],
    [3, true, false],
    [0, false, false],
  ])('under Ultra with %d text pages and OCR %s the text loss is told: %s', async (textPages, ocr, told) => {
    const { settingsStore } = await import('../lib/stores/settings.svelte');
    await settingsStore.loadSettings();
    await settingsStore.update({ ocrEnabled: ocr });
    bridge.on('probe_pdf', () => probeResult({ textPageCount: textPages }));
    await rows('/a.pdf');
    render(BulkOptions, { props: { onStart: () => {}, onReset: () => {} } });
    expect(screen.queryByTestId('ultra-text-warning')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Ultra' }));
    expect(screen.queryByText('Ultra turns every page into an image: its text is lost unless OCR is on.') !== null).toBe(told);
    await settingsStore.update({ ocrEnabled: false });
  });

  test('an empty list disables Compress All', async () => {
    bulkStore.reset();
    render(BulkOptions, { props: { onStart: () => {}, onReset: () => {} } });
    expect(screen.getByRole('button', { name: 'Compress All' })).toBeDisabled();
    expect(screen.getByText('Choose folder')).toBeInTheDocument();
  });
});

describe('BulkProgress', () => {
  test.each([
    [['done', 'error', 'compressing', 'waiting'], 'Compressing 2 of 4...'],
    [['done', 'error', 'done', 'compressing'], 'Compressing 3 of 4...'],
  ] as const)('rows %j read %s', async (statuses, heading) => {
    await rows('/a.pdf', '/b.pdf', '/c.pdf', '/d.pdf');
    statuses.forEach((status, index) => setRow(index, status, { result: status === 'done' ? compressResult() : undefined }));
    render(BulkProgress, { props: { onCancel: () => {} } });
    expect(screen.getByRole('heading')).toHaveTextContent(heading);
  });

  test('each row shows its state at the right', async () => {
    await rows('/a.pdf', '/b.pdf', '/c.pdf', '/d.pdf');
    setRow(0, 'done', { result: compressResult({ inputSize: 2048, outputSize: 1024 }) });
    setRow(1, 'error');
    setRow(2, 'compressing', { progress: 37 });
    render(BulkProgress, { props: { onCancel: () => {} } });
    expect(screen.getByText('2.0 KB → 1.0 KB')).toBeInTheDocument();
    expect(screen.getByText('Could not be compressed')).toBeInTheDocument();
    expect(screen.getByText('37%')).toBeInTheDocument();
    expect(screen.getByText('Waiting...')).toBeInTheDocument();
  });

  test('an encrypted row shows the translated text, whole in its tooltip, and the output name used', async () => {
    await rows('/a.pdf', '/b.pdf');
    setRow(0, 'error', { error: 'Compression task failed: ENCRYPTED_PDF' });
    setRow(1, 'done', { result: compressResult(), outputPath: '/out/b-compressed-2.pdf' });
    render(BulkProgress, { props: { onCancel: () => {} } });
    const error = screen.getByTestId('row-error');
    expect(error.textContent).toMatch(/^Sorry, encrypted PDFs are not supported yet/);
    expect(error.title).toBe(error.textContent);
    expect(screen.getByTestId('row-output').textContent).toBe('→ b-compressed-2.pdf');
  });

  test('a failed or cancelled row names no output, an encrypted one waiting says so', async () => {
    bridge.on('probe_pdf', ({ path }) => probeResult({ isEncrypted: path === '/locked.pdf' }));
    await rows('/a.pdf', '/b.pdf', '/locked.pdf');
    setRow(0, 'error', { error: 'read-only folder', outputPath: '/out/a-compressed.pdf' });
    setRow(1, 'cancelled', { outputPath: '/out/b-compressed.pdf' });
    render(BulkProgress, { props: { onCancel: () => {} } });
    expect(screen.queryByTestId('row-output')).toBeNull();
    expect(screen.getByText('Cancelled')).toBeInTheDocument();
    expect(screen.getByText('Encrypted')).toBeInTheDocument();
  });
});

describe('BulkSummary', () => {
  test.each([
    [
      'a run cancelled before any file finished',
      true,
      [['cancelled'], ['waiting']],
      ['Batch cancelled', '0 files compressed · Cancelled: 1 · Not started: 1', ['Cancelled', 'Not started']],
      ['Stapelverarbeitung abgebrochen', '0 Dateien komprimiert · Abgebrochen: 1 · Nicht gestartet: 1', ['Abgebrochen', 'Nicht gestartet']],
    ],
    [
      'a run in which every file failed',
      false,
      [['error', 'ENCRYPTED_PDF'], ['error', 'Output folder is read-only']],
      [
        "Couldn't compress",
        '0 files compressed · 2 failed',
        ['Sorry, encrypted PDFs are not supported yet. Please remove the password using your PDF reader and try again.', 'Output folder is read-only'],
      ],
      ['Komprimierung nicht möglich', '0 Dateien komprimiert · 2 fehlgeschlagen', null],
    ],
    [
      'a run cancelled after one file',
      true,
      [['done'], ['cancelled']],
      ['Batch cancelled', '1 files compressed · Cancelled: 1', null],
      ['Stapelverarbeitung abgebrochen', '1 Dateien komprimiert · Abgebrochen: 1', null],
    ],
  ] as const)('%s has its own heading and counts, in every language', async (_, cancelled, states, english, german) => {
    await rows('/a.pdf', '/b.pdf');
    states.forEach(([status, error], index) =>
      setRow(index, status, { error, result: status === 'done' ? compressResult() : undefined }),
    );
    bulkStore.wasCancelled = cancelled;
    render(BulkSummary, { props: { onReset: () => {} } });
    for (const [locale, [heading, counts, rowTexts]] of [['en', english], ['de', german]] as const) {
      i18n.locale = locale;
      await flush(1);
      expect(screen.getByRole('heading')).toHaveTextContent(heading);
      expect(screen.getByTestId('counts').textContent?.replace(/\s+/g, ' ').trim()).toBe(counts);
      if (rowTexts) expect(details().slice(0, rowTexts.length)).toEqual(rowTexts);
    }
  });

  test('files that grew overall show no saved line, and each row its change', async () => {
    await rows('/a.pdf', '/b.pdf', '/c.pdf');
    setRow(0, 'done', { result: compressResult({ inputSize: 1000, outputSize: 800 }) });
    setRow(1, 'done', { result: compressResult({ inputSize: 1000, outputSize: 1500 }) });
    setRow(2, 'done', { result: compressResult({ inputSize: 1000, outputSize: 1000 }) });
    render(BulkSummary, { props: { onReset: () => {} } });
    expect(screen.getByRole('heading')).toHaveTextContent('Compressed!');
    expect(screen.queryByTestId('saved')).toBeNull();
    expect(details()).toEqual(['1000.0 B → 800.0 B -20%', '1000.0 B → 1.5 KB +50%', '1000.0 B → 1000.0 B -0%']);
  });

  test('Open Folder opens the output folder as a path', async () => {
    await rows('/a.pdf');
    bulkStore.setOutputFolder('/out');
    render(BulkSummary, { props: { onReset: () => {} } });
    await fireEvent.click(screen.getByRole('button', { name: 'Open Folder' }));
    expect(bridge.callsOf('plugin:opener|open_path')).toEqual([{ path: '/out' }]);
  });
});
