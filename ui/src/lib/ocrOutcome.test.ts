import { describe, expect, test } from 'vitest';
import { i18n, t } from './i18n/index.svelte';
import type { CompressResult } from './native/types';
import { layeredPages, ocrFailed, ocrReasonText } from './ocrOutcome';

const result = (extra: Partial<CompressResult>): CompressResult => ({
  outputPath: '/out/a.pdf',
  outputSize: 10,
  inputSize: 20,
  duration: 1,
  imagesProcessed: 0,
  imagesConvertedToGrayscale: 0,
  ...extra,
});

describe('ocr outcome', () => {
  test.each([
    ['recogniser-missing', 'the text recogniser is not installed'],
    ['temp-folder', 'the temporary folder cannot be written'],
    ['no-page-recognised', 'no page could be recognised'],
    ['renderer-missing', 'the page renderer could not be loaded'],
    ['other', 'an unexpected error stopped it'],
    // An answer from a newer or older native side still reads as a sentence.
    ['something-new', 'an unexpected error stopped it'],
    [undefined, 'an unexpected error stopped it'],
  ])('words the reason %s', (reason, text) => {
    const failed = result({ ocrError: 'OCR: save image failed: /tmp/x: Not a directory', ocrReason: reason as never });
    expect(ocrFailed(failed)).toBe(true);
    expect(ocrReasonText(failed, t)).toBe(text);
    expect(t('result.ocrFailed', { reason: ocrReasonText(failed, t) })).not.toContain('/tmp');
  });

  test('speaks the language of the interface', () => {
    i18n.locale = 'de';
    expect(ocrReasonText(result({ ocrError: 'x', ocrReason: 'recogniser-missing' }), t)).toBe(
      'die Texterkennung ist nicht installiert',
    );
    i18n.locale = 'en';
  });

  test('counts the pages a stopped pass gave a layer', () => {
    expect(ocrFailed(result({}))).toBe(false);
    expect(layeredPages(result({}))).toBeNull();
    expect(layeredPages(result({ ocrLayeredPages: 1, ocrPages: 6 }))).toEqual({ done: 1, total: 6 });
  });
});
