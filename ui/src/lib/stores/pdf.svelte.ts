import { failureMessage } from '../native/bridge';
import { probePdf } from '../native/commands';
import type { ProbeResult } from '../native/types';
import { AnalyticsEvents, trackEvent } from '../telemetry/analytics';
import { reportError, withoutPaths } from '../telemetry/errorReports';

class PdfStore {
  pdfMeta = $state<ProbeResult | null>(null);
  isLoading = $state(false);
  error = $state<string | null>(null);

  async loadPdf(path: string): Promise<void> {
    this.isLoading = true;
    this.error = null;
    this.pdfMeta = null;
    try {
      const meta = await probePdf(path);
      this.pdfMeta = meta;
      void trackEvent(AnalyticsEvents.fileSelected, { pageCount: meta.pageCount, imageCount: meta.imageCount });
    } catch (failure) {
      const message = failureMessage(failure);
      this.error = `Failed to load PDF: ${message}`;
      reportError(withoutPaths(message, [path]), { context: 'probePdf' });
    } finally {
      this.isLoading = false;
    }
  }

  reset(): void {
    this.pdfMeta = null;
    this.isLoading = false;
    this.error = null;
  }
}

export const pdfStore = new PdfStore();
