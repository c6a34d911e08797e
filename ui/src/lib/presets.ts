import type { Preset } from './native/types';

export interface PresetInfo {
  name: Preset;
  labelKey: string;
  shortLabelKey: string;
  descKey: string;
}

const entry = (name: Preset, key: string): PresetInfo => ({
  name,
  labelKey: `compress.preset${key}`,
  shortLabelKey: `compress.preset${key}Short`,
  descKey: `compress.preset${key}Desc`,
});

/** In the order of the preset chips on every screen. */
export const presets: readonly PresetInfo[] = [
  entry('none', 'None'),
  entry('quality', 'Quality'),
  entry('balanced', 'Balanced'),
  entry('maximum', 'Maximum'),
  entry('ultra', 'Ultra'),
];

export const presetInfo = (name: string): PresetInfo | undefined => presets.find((p) => p.name === name);

export const defaultPreset: Preset = 'balanced';

export const dpiChoices = [72, 96, 150, 200, 300] as const;

export const defaultDpi = 150;

export const offersGrayscale = (preset: Preset) => preset === 'balanced' || preset === 'maximum' || preset === 'ultra';

export const offersDpi = (preset: Preset) => preset === 'ultra';

export const acceptedExtensions: readonly string[] = ['pdf'];

export const pdfFilters = [{ name: 'PDF Files', extensions: [...acceptedExtensions] }];

/** The batch and single-file options sent with every job. */
export interface JobOptions {
  preset: Preset;
  ocr: boolean;
  dpi: number;
  forceGrayscale: boolean;
  autoGrayscale: boolean;
}
