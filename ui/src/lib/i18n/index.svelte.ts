import type { Dictionary } from './dictionary';
import en from './locales/en';
import es from './locales/es';
import fr from './locales/fr';
import de from './locales/de';
import it from './locales/it';
import pt from './locales/pt';
import zh from './locales/zh';
import ja from './locales/ja';
import ru from './locales/ru';
import uk from './locales/uk';

export const supportedLocales = ['en', 'es', 'fr', 'de', 'it', 'pt', 'zh', 'ja', 'ru', 'uk'] as const;

export type Locale = (typeof supportedLocales)[number];

export const localeNames: Record<Locale, string> = {
  en: 'English',
  es: 'Español',
  fr: 'Français',
  de: 'Deutsch',
  it: 'Italiano',
  pt: 'Português',
  zh: '中文',
  ja: '日本語',
  ru: 'Русский',
  uk: 'Українська',
};

export const translations: Record<Locale, Dictionary> = { en, es, fr, de, it, pt, zh, ja, ru, uk };

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === 'string' && (supportedLocales as readonly string[]).includes(code);
}

let current = $state<Locale>('en');

/** The current locale; assigning an unsupported code is ignored. */
export const i18n = {
  get locale(): Locale {
    return current;
  },
  set locale(code: string) {
    if (isSupportedLocale(code)) current = code;
  },
};

function lookup(dictionary: Dictionary, key: string): string | undefined {
  const parts = key.split('.');
  if (parts.length !== 2) return undefined;
  const [groupName, name] = parts;
  if (!Object.hasOwn(dictionary, groupName)) return undefined;
  const group = (dictionary as Record<string, Record<string, string>>)[groupName];
  return Object.hasOwn(group, name) ? group[name] : undefined;
}

const placeholder = /\{\{(\w+)\}\}/g;

/**
 * The text of a key in the current locale, English as the fallback, the key itself when missing.
 * One text serves every count: texts that carry a count are worded to read right for any.
 */
export function t(key: string, params?: Record<string, unknown>): string {
  const text = lookup(translations[current], key) ?? lookup(en, key) ?? key;
  if (!params) return text;
  return text.replace(placeholder, (whole, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === null || value === undefined ? whole : String(value);
  });
}

/** The supported locale that fits the browser language, else English. */
export function detectLocale(language: string | undefined = globalThis.navigator?.language): Locale {
  const tag = (language ?? '').toLowerCase();
  return supportedLocales.find((code) => tag === code || tag.startsWith(`${code}-`)) ?? 'en';
}
