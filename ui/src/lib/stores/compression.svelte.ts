import { failureMessage, type Unlisten } from '../native/bridge';
import { cancelCompression, compressPdf, onCompressProgress } from '../native/commands';
import type { CompressProgress, CompressResult, CompressSettings } from '../native/types';
import { layeredPages, ocrFailed } from '../ocrOutcome';
import { inTurn } from './jobTurns';
import { AnalyticsEvents, trackEvent } from '../telemetry/analytics';
import { reportError, withoutPaths } from '../telemetry/errorReports';

/** Where a cancelled job still saved its file, and, with OCR, the pages it gave a text layer. */
export interface LateSave {
  outputPath: string;
  ocr: { done: number; total: number } | null;
}

/** What a job that answered success after its cancel left: its file and, with OCR, the pages with text. */
export function lateSaveOf(result: CompressResult, ocr: boolean): LateSave {
  if (!ocr) return { outputPath: result.outputPath, ocr: null };
  const pages = layeredPages(result);
  return { outputPath: result.outputPath, ocr: { done: ocrFailed(result) ? 0 : (pages?.done ?? 0), total: pages?.total ?? 0 } };
}

/** The notice's key and parameters for a late save. */
export function lateSaveNotice(late: LateSave): { key: string; params: Record<string, unknown> } {
  if (!late.ocr) return { key: 'result.savedDespiteCancel', params: { path: late.outputPath } };
  if (late.ocr.done === 0) return { key: 'result.savedWithoutTextLayer', params: { path: late.outputPath } };
  return {
    key: 'result.savedWithPartialTextLayer',
    params: { path: late.outputPath, done: late.ocr.done, total: late.ocr.total },
  };
}

// The native text of a cancelled job, for one whose cancel came before it started.
const cancelledBeforeStart = 'Compression cancelled';

class CompressionStore {
  progress = $state<CompressProgress | null>(null);
  isCompressing = $state(false);
  result = $state<CompressResult | null>(null);
  usedSettings = $state<CompressSettings | null>(null);
  error = $state<string | null>(null);
  /** A job that was cancelled but still wrote its output: where, and what its OCR left. */
  lateSave = $state<LateSave | null>(null);

  // Jobs whose cancel was asked for; one that still answers success has written its file.
  private readonly cancelledJobs = new Set<number>();
  private subscription: Promise<Unlisten | null> | null = null;
  // Each start takes a new number; the late answer of a job that a newer start replaced is dropped.
  private job = 0;
  // The job whose compress_pdf call is in flight: progress events are its own.
  private running = 0;

  async startCompression(settings: CompressSettings): Promise<void> {
    const job = ++this.job;
    this.isCompressing = true;
    this.progress = null;
    this.result = null;
    this.usedSettings = null;
    this.error = null;

    this.endSubscription();
    this.subscription = onCompressProgress((progress) => {
      if (job === this.job && this.running === job && this.isCompressing) this.progress = progress;
    }).catch((failure) => {
      console.error('Failed to set up progress listener:', failure);
      return null;
    });

    void trackEvent(AnalyticsEvents.compressionStarted, { preset: settings.preset });
    try {
      // A job cancelled before its turn came never starts; the next one waits for this one.
      const result = await inTurn(async () => {
        if (this.cancelledJobs.has(job)) throw cancelledBeforeStart;
        this.running = job;
        return compressPdf(settings);
      });
      // A cancel during recognition keeps the layers of the pages done: say how many.
      if (this.cancelledJobs.delete(job)) this.lateSave = lateSaveOf(result, settings.ocr);
      if (job !== this.job) return;
      this.result = result;
      this.usedSettings = { ...settings };
      void trackEvent(AnalyticsEvents.compressionCompleted, { preset: settings.preset });
    } catch (failure) {
      this.cancelledJobs.delete(job);
      if (job !== this.job) return;
      const message = failureMessage(failure);
      if (!message.includes('cancelled')) {
        this.error = `Compression failed: ${message}`;
        // Native texts may name the files; reports and events must not.
        const anonymous = withoutPaths(message, [settings.inputPath, settings.outputPath]);
        reportError(anonymous, { context: 'compressPdf', preset: settings.preset });
        void trackEvent(AnalyticsEvents.compressionFailed, { error: anonymous });
      }
    } finally {
      if (job === this.job) {
        this.isCompressing = false;
        this.endSubscription();
      }
    }
  }

  async cancelCompression(): Promise<void> {
    if (this.isCompressing) this.cancelledJobs.add(this.job);
    try {
      await cancelCompression();
      void trackEvent(AnalyticsEvents.compressionCancelled);
    } catch (failure) {
      console.error('Cancel error:', failure);
    }
    this.isCompressing = false;
    this.progress = null;
    this.endSubscription();
  }

  /** Hands over the late save once, for the one notice about it. */
  takeLateSave(): LateSave | null {
    const late = this.lateSave;
    this.lateSave = null;
    return late;
  }

  reset(): void {
    this.job++;
    this.progress = null;
    this.isCompressing = false;
    this.result = null;
    this.usedSettings = null;
    this.error = null;
    this.endSubscription();
  }

  private endSubscription(): void {
    const subscription = this.subscription;
    this.subscription = null;
    subscription?.then((end) => end?.());
  }
}

export const compressionStore = new CompressionStore();
