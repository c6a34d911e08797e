import type { CompressResult, OcrFailureReason } from './native/types';

type Translate = (key: string, params?: Record<string, unknown>) => string;

const reasonKeys: Record<OcrFailureReason, string> = {
  'recogniser-missing': 'result.ocrReasonRecogniserMissing',
  'temp-folder': 'result.ocrReasonTempFolder',
  'no-page-recognised': 'result.ocrReasonNoPage',
  'renderer-missing': 'result.ocrReasonRenderer',
  other: 'result.ocrReasonOther',
};

/** Whether the job's text recognition failed, so its file has no text layer. */
export const ocrFailed = (result: CompressResult) => result.ocrError !== undefined;

/** Why recognition failed, in words a user can act on; the native detail stays out of it. */
export function ocrReasonText(result: CompressResult, t: Translate): string {
  const reason = result.ocrReason && Object.hasOwn(reasonKeys, result.ocrReason) ? result.ocrReason : 'other';
  return t(reasonKeys[reason]);
}

/** The pages a stopped pass gave a text layer, of the file's pages; null without OCR counts. */
export function layeredPages(result: CompressResult): { done: number; total: number } | null {
  if (result.ocrLayeredPages === undefined || result.ocrPages === undefined) return null;
  return { done: result.ocrLayeredPages, total: result.ocrPages };
}
