import { t } from './i18n/index.svelte';
import { openDialog, saveDialog } from './native/platform';
import { pdfFilters } from './presets';

const asList = (answer: string | string[] | null): string[] =>
  answer === null ? [] : Array.isArray(answer) ? answer : [answer];

/** One PDF, or null when the dialog was cancelled. */
export async function pickPdfFile(): Promise<string | null> {
  return asList(await openDialog({ title: t('app.selectPdfFile'), multiple: false, filters: pdfFilters }))[0] ?? null;
}

/** The chosen PDFs; empty when the dialog was cancelled. */
export async function pickPdfFiles(): Promise<string[]> {
  return asList(await openDialog({ title: t('app.selectPdfFiles'), multiple: true, filters: pdfFilters }));
}

export async function pickOutputFolder(): Promise<string | null> {
  return asList(await openDialog({ title: t('app.selectOutputFolder'), directory: true }))[0] ?? null;
}

export function pickSavePath(defaultPath: string): Promise<string | null> {
  return saveDialog({ title: t('app.saveCompressedPdf'), defaultPath, filters: pdfFilters });
}
