import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, test } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../test/fakeBridge';
import { probeResult } from '../test/fixtures';
import CompressOptions from './CompressOptions.svelte';
import PdfInfoCard from './PdfInfoCard.svelte';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
});

type Panel = { getPreset(): string; getOcrEnabled(): boolean; getDpi(): number; getForceGrayscale(): boolean };

function options(meta = probeResult()) {
  const changes: [string, boolean][] = [];
  const view = render(CompressOptions, { props: { meta, onchange: (p: string, o: boolean) => changes.push([p, o]) } });
  return { panel: view.component as unknown as Panel, changes };
}

const chip = (name: string) => screen.getByRole('button', { name });
const grayscaleSwitch = () => screen.queryByRole('switch', { name: /Convert to grayscale/ });

describe('CompressOptions', () => {
  test('starts on balanced at 150 DPI with grayscale offered and off', () => {
    const { panel } = options();
    expect(chip('Balanced')).toHaveAttribute('aria-pressed', 'true');
    expect([panel.getPreset(), panel.getDpi(), panel.getForceGrayscale()]).toEqual(['balanced', 0, false]);
    expect(grayscaleSwitch()).toBeInTheDocument();
  });

  test('grayscale keeps its position through presets that do not offer it, and only counts where offered', async () => {
    const { panel, changes } = options();
    await fireEvent.click(grayscaleSwitch()!);
    expect(panel.getForceGrayscale()).toBe(true);
    await fireEvent.click(chip('Quality'));
    expect(grayscaleSwitch()).toBeNull();
    expect(panel.getForceGrayscale()).toBe(false);
    await fireEvent.click(chip('Balanced'));
    expect(grayscaleSwitch()).toHaveAttribute('aria-checked', 'true');
    expect(panel.getForceGrayscale()).toBe(true);
    expect(changes).toEqual([
      ['quality', false],
      ['balanced', false],
    ]);
  });

  test('the resolution shows only for ultra, starts at 150 and stays chosen', async () => {
    const { panel } = options();
    expect(screen.queryByText('Target DPI')).toBeNull();
    await fireEvent.click(chip('Ultra'));
    expect(screen.getByText('150 DPI')).toBeInTheDocument();
    expect(panel.getDpi()).toBe(150);
    await fireEvent.click(chip('300'));
    await fireEvent.click(chip('None'));
    expect(panel.getDpi()).toBe(0);
    await fireEvent.click(chip('Ultra'));
    expect(panel.getDpi()).toBe(300);
  });

  test.each([
    [probeResult({ pageCount: 10, textPageCount: 3 }), '7 pages need text recognition'],
    [probeResult({ pageCount: 10, textPageCount: 10 }), 'All pages already have text — OCR not needed'],
    [probeResult({ pageCount: 0, textPageCount: 0 }), 'Add searchable text layer to scanned pages'],
    [probeResult({ pageCount: 4, textPageCount: 0 }), 'Add searchable text layer to scanned pages'],
  ])('the OCR help for %o reads %s', (meta, help) => {
    options(meta);
    expect(screen.getByText(help)).toBeInTheDocument();
  });

  test.each([
    [10, 'Ultra turns every page into an image: its text is lost unless OCR is on.'],
    [3, 'Ultra turns every page into an image: its text is lost unless OCR is on.'],
    [0, 'Add searchable text layer to scanned pages'],
  ])('under Ultra with %d text pages the OCR help reads %s, until OCR is on', async (textPageCount, help) => {
    const { settingsStore } = await import('../lib/stores/settings.svelte');
    await settingsStore.loadSettings();
    options(probeResult({ pageCount: 10, textPageCount }));
    await fireEvent.click(chip('Ultra'));
    expect(screen.getByText(help)).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('switch', { name: /OCR — Text Recognition/ }));
    await flush();
    expect(screen.getByText('Add searchable text layer to scanned pages')).toBeInTheDocument();
    await settingsStore.update({ ocrEnabled: false });
  });

  test('the OCR switch saves the whole record and then reports the change', async () => {
    const { settingsStore } = await import('../lib/stores/settings.svelte');
    await settingsStore.loadSettings();
    const { panel, changes } = options();
    await fireEvent.click(screen.getByRole('switch', { name: /OCR — Text Recognition/ }));
    await flush();
    expect(panel.getOcrEnabled()).toBe(true);
    expect(bridge.stored.get('ocrEnabled')).toBe(true);
    expect(bridge.stored.get('onboardingCompleted')).toBe(true);
    expect(bridge.stored.size).toBe(10);
    expect(changes).toEqual([['balanced', true]]);
    await settingsStore.update({ ocrEnabled: false });
  });

  test('the panel carries the preset, OCR and grayscale tour anchors', () => {
    options();
    const anchors = [...document.querySelectorAll('[data-tour]')].map((e) => e.getAttribute('data-tour'));
    expect(anchors).toEqual(['preset', 'ocr', 'grayscale']);
  });
});

describe('PdfInfoCard', () => {
  test.each([
    [probeResult({ pageCount: 10, textPageCount: 3 }), 'partial', 'OCR 3/10'],
    [probeResult({ pageCount: 10, textPageCount: 10 }), 'full', 'OCR'],
    [probeResult({ pageCount: 0, textPageCount: 0 }), 'none', 'OCR'],
  ])('a probe of %o shows the %s OCR badge', (meta, kind, label) => {
    render(PdfInfoCard, { props: { meta, onFileSelected: () => {} } });
    expect(document.querySelector(`[data-ocr-badge="${kind}"]`)).toHaveTextContent(label);
  });

  test('a long name is cut to 35 units with its extension and the full name as tooltip', () => {
    const fileName = 'abcdefghijklmnopqrstuvwxyz0123456789.pdf';
    render(PdfInfoCard, { props: { meta: probeResult({ fileName }), onFileSelected: () => {} } });
    expect(screen.getByText('abcdefghijklmno…vwxyz0123456789.pdf')).toBeInTheDocument();
    expect(screen.getAllByRole('tooltip', { hidden: true }).some((t) => t.textContent === fileName)).toBe(true);
  });

  test('a click on the name opens the one-file dialog and hands the path on', async () => {
    bridge.on('plugin:dialog|open', () => '/other.pdf');
    const chosen: string[] = [];
    render(PdfInfoCard, { props: { meta: probeResult(), onFileSelected: (p: string) => chosen.push(p) } });
    await fireEvent.click(screen.getByRole('button', { name: /report\.pdf/ }));
    await flush();
    expect(bridge.callsOf('plugin:dialog|open')[0]).toEqual({
      options: { title: 'Select a PDF file', multiple: false, filters: [{ name: 'PDF Files', extensions: ['pdf'] }] },
    });
    expect(chosen).toEqual(['/other.pdf']);
  });
});
