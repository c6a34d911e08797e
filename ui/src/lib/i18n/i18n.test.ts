import { afterEach, describe, expect, test } from 'vitest';
import { detectLocale, i18n, supportedLocales, t, translations } from './index.svelte';

afterEach(() => {
  i18n.locale = 'en';
});

const placeholdersOf = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  const en = translations.en as unknown as Record<string, Record<string, string>>;
  const keysOf = (dict: Record<string, Record<string, string>>) =>
    Object.entries(dict).flatMap(([g, keys]) => Object.keys(keys).map((k) => `${g}.${k}`));
  const englishKeys = keysOf(en);

  test('English holds 176 keys in 14 groups', () => {
    expect(Object.keys(en)).toHaveLength(14);
    expect(englishKeys).toHaveLength(176);
  });

  test.each(supportedLocales.filter((code) => code !== 'en'))(
    '%s holds every key with the English placeholders and keeps the names',
    (code) => {
      const dict = translations[code] as unknown as Record<string, Record<string, string>>;
      expect(keysOf(dict)).toEqual(englishKeys);
      for (const key of englishKeys) {
        const [g, k] = key.split('.');
        expect(dict[g][k].trim(), key).not.toBe('');
        expect(placeholdersOf(dict[g][k]), key).toEqual(placeholdersOf(en[g][k]));
      }
      expect(dict.contextMenu.visitWebsite).toContain('Velloma');
      expect(dict.about.cindrovaleProduct).toContain('Cindrovale');
      expect(dict.compress.ocr).toContain('OCR');
      expect(dict.compress.targetDpi).toContain('DPI');
    },
  );

  test('Chinese and Japanese name the native architecture before the compiled one', () => {
    for (const code of ['zh', 'ja'] as const) {
      const text = translations[code].app.archMismatch;
      expect(text.indexOf('{{native}}')).toBeLessThan(text.indexOf('{{compiled}}'));
    }
  });
});

describe('t', () => {
  test('follows the locale without reload and falls back to English', () => {
    expect(t('settings.title')).toBe('Settings');
    i18n.locale = 'de';
    expect(t('settings.title')).toBe('Einstellungen');
  });

  test.each(['nothing.here', 'settings', 'settings.title.extra', 'settings.missing', 'app.toString', '__proto__.x'])(
    'gives the key itself for %s',
    (key) => {
      expect(t(key)).toBe(key);
    },
  );

  test.each([
    [undefined, 'Version {{version}}'],
    [{}, 'Version {{version}}'],
    [{ version: null }, 'Version {{version}}'],
    [{ version: '1.3.0' }, 'Version 1.3.0'],
    [{ version: '{{version}}' }, 'Version {{version}}'],
  ])('fills about.version with %o', (params, expected) => {
    expect(t('about.version', params as Record<string, unknown> | undefined)).toBe(expected);
  });

  test.each([
    ['en', 1, '1 pages'],
    ['en', 2, '2 pages'],
    ['fr', 1, '1 pages'],
    ['de', 1, '1 Seiten'],
    ['ru', 1, 'Страниц: 1'],
  ] as const)('%s has one text for every count: %d gives %s', (code, count, expected) => {
    i18n.locale = code;
    expect(t('pdfInfo.pages', { count })).toBe(expected);
  });

  test('writes numbers plainly', () => {
    expect(t('bulk.totalSaved', { size: 1234567 })).toBe('Saved 1234567 total');
    expect(t('pdfInfo.ocrPartialTitle', { text: 3, total: 10 })).toBe('3 of 10 pages have searchable text');
  });

  test.each(['xx', 'DE', 'En', ''])('ignores the unsupported locale %s', (code) => {
    i18n.locale = 'fr';
    i18n.locale = code;
    expect(i18n.locale).toBe('fr');
  });
});

test.each([
  ['pt-BR', 'pt'],
  ['uk', 'uk'],
  ['ukr', 'en'],
  ['nb-NO', 'en'],
  ['zh-Hans-CN', 'zh'],
  ['en-GB', 'en'],
  ['', 'en'],
  [undefined, 'en'],
])('detectLocale maps %s to %s', (language, expected) => {
  expect(detectLocale(language ?? '')).toBe(expected);
});
