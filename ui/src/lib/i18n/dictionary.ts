import type en from './locales/en';

/** Every locale holds the English groups and keys, each a text. */
export type Dictionary = { [G in keyof typeof en]: { [K in keyof (typeof en)[G]]: string } };
