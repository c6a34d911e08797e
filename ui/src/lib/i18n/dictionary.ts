import type en from './locales/en';

/** Suffixes of a key's plural variants ("pages_one"), chosen by the count's plural category. */
export type PluralSuffix = 'zero' | 'one' | 'two' | 'few' | 'many';

type BaseKeys<T> = { [K in keyof T as K extends `${string}_${PluralSuffix}` ? never : K]: string };

/**
 * Every locale holds the English groups and keys, each a text, and the plural variants its
 * language needs; a count whose category has no variant takes the key's own text.
 */
export type Dictionary = {
  [G in keyof typeof en]: BaseKeys<(typeof en)[G]> & { [key: `${string}_${PluralSuffix}`]: string };
};
