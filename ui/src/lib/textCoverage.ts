import type { ProbeResult } from './native/types';

/** How much of a document already carries text, as the options and the card describe it. */
export function textCoverage(meta: ProbeResult | null | undefined) {
  const allHaveText = !!meta && meta.textPageCount >= meta.pageCount && meta.pageCount > 0;
  const someLackText = !meta || meta.textPageCount < meta.pageCount;
  const pagesWithoutText = meta ? meta.pageCount - meta.textPageCount : 0;
  const someHaveText = !!meta && meta.textPageCount > 0 && meta.textPageCount < meta.pageCount;
  return { allHaveText, someLackText, pagesWithoutText, someHaveText };
}
