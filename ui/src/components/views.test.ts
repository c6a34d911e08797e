import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../test/fakeBridge';
import { compressResult } from '../test/fixtures';
import type { CompressSettings } from '../lib/native/types';
import ProgressView from './ProgressView.svelte';
import ResultView from './ResultView.svelte';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
});
afterEach(() => vi.useRealTimers());

describe('ProgressView', () => {
  const text = (id: string) => screen.getByTestId(id).textContent;

  test.each([
    [null, '0%', '-- / --'],
    [{ percent: 150, currentImage: 12, totalImages: 12 }, '100%', '12 / 12'],
    [{ percent: -3, currentImage: 0, totalImages: 0 }, '0%', '-- / --'],
    [{ percent: 42.5, currentImage: 3, totalImages: 12 }, '43%', '3 / 12'],
  ])('progress %o reads %s and %s', (progress, percent, images) => {
    render(ProgressView, { props: { progress, onCancel: () => {} } });
    expect(text('percent')).toBe(percent);
    expect(text('images')).toBe(images);
  });

  test('the clock restarts on every change below one percent and runs on after', async () => {
    vi.useFakeTimers();
    const view = render(ProgressView, { props: { progress: null, onCancel: () => {} } });
    await vi.advanceTimersByTimeAsync(3000);
    expect(text('elapsed')).toBe('0:03');
    await view.rerender({ progress: { percent: 0.2, currentImage: 0, totalImages: 0 } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(text('elapsed')).toBe('0:02');
    await view.rerender({ progress: { percent: 0.6, currentImage: 0, totalImages: 0 } });
    await vi.advanceTimersByTimeAsync(1000);
    await view.rerender({ progress: { percent: 30, currentImage: 0, totalImages: 0 } });
    await vi.advanceTimersByTimeAsync(74_000);
    expect(text('elapsed')).toBe('1:15');
  });

  test('stages that count no images, such as text recognition, keep the last count', async () => {
    const view = render(ProgressView, { props: { progress: { percent: 40, currentImage: 5, totalImages: 12 }, onCancel: () => {} } });
    await view.rerender({ progress: { percent: 69, currentImage: 12, totalImages: 12 } });
    await view.rerender({ progress: { percent: 85, currentImage: 0, totalImages: 0 } });
    expect(text('images')).toBe('12 / 12');
  });

  test('minutes are not carried into hours', async () => {
    vi.useFakeTimers();
    render(ProgressView, { props: { progress: { percent: 5, currentImage: 0, totalImages: 0 }, onCancel: () => {} } });
    await vi.advanceTimersByTimeAsync(75 * 60_000);
    expect(text('elapsed')).toBe('75:00');
  });

  test('cancel takes a second click within five seconds', async () => {
    vi.useFakeTimers();
    const onCancel = vi.fn();
    render(ProgressView, { props: { progress: null, onCancel } });
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await vi.advanceTimersByTimeAsync(5001);
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm cancellation?' }));
    expect(onCancel).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
  });
});

describe('ResultView', () => {
  const settings = (overrides: Partial<CompressSettings>): CompressSettings => ({
    inputPath: '/in.pdf',
    outputPath: '/out.pdf',
    preset: 'balanced',
    ocr: false,
    dpi: 0,
    forceGrayscale: false,
    autoGrayscale: true,
    ...overrides,
  });

  test.each([
    [1000, 1100, "Couldn't compress", '10% larger — compression made it bigger'],
    [1000, 1000, 'Compressed!', '0% smaller!'],
    [1000, 875, 'Compressed!', '13% smaller!'],
    // 876.1 KB to 4.1 KB: a file that still has bytes is never all gone.
    [897_126, 4198, 'Compressed!', '99% smaller!'],
  ])('%d bytes compressed to %d read %s and %s', (inputSize, outputSize, heading, line) => {
    render(ResultView, { props: { result: compressResult({ inputSize, outputSize }), onReset: () => {} } });
    expect(screen.getByRole('heading')).toHaveTextContent(heading);
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  test.each([
    [settings({ preset: 'ultra', dpi: 200, ocr: true }), 0, 'Ultra · 200 DPI · OCR'],
    [settings({ preset: 'balanced' }), 4, 'Balanced · 4 auto-grayscale'],
    [settings({ preset: 'maximum', forceGrayscale: true }), 4, 'Maximum Compression · Convert to grayscale'],
    [settings({ preset: 'quality', dpi: 300 }), 0, 'High Quality'],
  ])('the settings used by %o list %s', (used, converted, listed) => {
    render(ResultView, {
      props: { result: compressResult({ imagesConvertedToGrayscale: converted }), usedSettings: used, onReset: () => {} },
    });
    const items = screen.getByTestId('settings-used').textContent!.split('·').map((item) => item.trim());
    expect(items).toEqual(listed.split(' · '));
  });

  test('shows the file and its folder and opens them with the system', async () => {
    render(ResultView, { props: { result: compressResult({ outputPath: 'C:\\Users\\me\\out.pdf' }), onReset: () => {} } });
    expect(screen.getByText('out.pdf')).toHaveAttribute('title', 'C:\\Users\\me\\out.pdf');
    expect(screen.getByText('C:/Users/me')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Folder' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Open File' }));
    expect(bridge.callsOf('plugin:opener|open_path')).toEqual([
      { path: 'C:/Users/me' },
      { path: 'C:\\Users\\me\\out.pdf' },
    ]);
  });

  test('a failure to open is only logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('plugin:opener|open_path', 'no handler');
    render(ResultView, { props: { result: compressResult(), onReset: () => {} } });
    await fireEvent.click(screen.getByRole('button', { name: 'Open File' }));
    await flush();
    expect(error).toHaveBeenCalledWith('Failed to open file:', 'no handler');
    error.mockRestore();
  });
});
