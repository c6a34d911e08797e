import { failureMessage, type Unlisten } from '../native/bridge';
import { cancelCompression, compressPdf, onCompressProgress, probePdf } from '../native/commands';
import { pathsExist } from '../native/platform';
import type { CompressResult, ProbeResult } from '../native/types';
import { baseName, fileStem, roundHalfUp } from '../format';
import type { JobOptions } from '../presets';
import { AnalyticsEvents, trackEvent } from '../telemetry/analytics';
import { reportError, withoutPaths } from '../telemetry/errorReports';
import { t } from '../i18n/index.svelte';
import { ocrFailed } from '../ocrOutcome';
import { lateSaveNotice, lateSaveOf } from './compression.svelte';
import { inTurn } from './jobTurns';
import { toastStore } from './toast.svelte';

export type BulkStatus = 'probing' | 'waiting' | 'compressing' | 'done' | 'error' | 'cancelled';

export interface BulkFile {
  id: string;
  inputPath: string;
  fileName: string;
  status: BulkStatus;
  meta: ProbeResult | null;
  result: CompressResult | null;
  error: string | null;
  progress: number;
  /** The output name the run chose for the row, once chosen. */
  outputPath: string | null;
  /** Cancel All came while the row's job recognised text, and the job kept the pages done. */
  ocrStopped: boolean;
}

/** The error a row holds for an encrypted input, which the run does not send to the native side. */
export const encryptedCode = 'ENCRYPTED_PDF';

/** Where a row's output goes: always "/" after the folder, whatever its own separators. */
export const bulkOutputPath = (folder: string, inputPath: string) => `${folder}/${fileStem(inputPath)}-compressed.pdf`;

const pathKey = (path: string) => path.replaceAll('\\', '/').toLowerCase();

/** Output name candidates of a row: "-compressed", then "-compressed-2", "-compressed-3", ... */
export const numberedOutputPath = (folder: string, inputPath: string, n: number) =>
  n < 2 ? bulkOutputPath(folder, inputPath) : `${folder}/${fileStem(inputPath)}-compressed-${n}.pdf`;

const candidatesPerCheck = 8;

/**
 * The first numbered output name of a row that is neither one of the batch's own paths (inputs
 * and outputs already chosen) nor anything on disk, so a batch never replaces a file.
 */
export async function freeOutputPath(
  folder: string,
  inputPath: string,
  taken: Set<string>,
  exists: (paths: string[]) => Promise<boolean[]>,
): Promise<string> {
  for (let first = 1; ; first += candidatesPerCheck) {
    const candidates: string[] = [];
    for (let n = first; n < first + candidatesPerCheck; n++) {
      const candidate = numberedOutputPath(folder, inputPath, n);
      if (!taken.has(pathKey(candidate))) candidates.push(candidate);
    }
    if (candidates.length === 0) continue;
    const onDisk = await exists(candidates);
    const free = candidates.find((_, i) => onDisk[i] === false);
    if (free !== undefined) {
      taken.add(pathKey(free));
      return free;
    }
  }
}

/**
 * What a finished row's file holds of the text layer that OCR was asked to add: all of it,
 * part of it (Cancel All during recognition), or none (recognition failed, or stopped first).
 */
export function rowTextLayer(file: BulkFile): 'full' | 'part' | 'none' {
  const result = file.result;
  if (!result || ocrFailed(result)) return result ? 'none' : 'full';
  if (!file.ocrStopped) return 'full';
  return (result.ocrLayeredPages ?? 0) > 0 ? 'part' : 'none';
}

// Row ids stay unique for the page's life, across resets.
let rowCounter = 0;

class BulkStore {
  files = $state<BulkFile[]>([]);
  outputFolder = $state<string | null>(null);
  isCompressing = $state(false);
  /** The last run stopped on Cancel All. */
  wasCancelled = $state(false);
  private cancelRequested = false;
  private currentIndex = -1;
  private run = 0;

  get totalFiles() {
    return this.files.length;
  }
  get completedFiles() {
    return this.files.filter((f) => f.status === 'done').length;
  }
  get errorFiles() {
    return this.files.filter((f) => f.status === 'error').length;
  }
  /** Rows written without any text layer although OCR was asked for. */
  get withoutTextLayerFiles() {
    return this.files.filter((f) => f.status === 'done' && f.result && rowTextLayer(f) === 'none').length;
  }
  /** Rows whose text recognition failed, for the batch's one notice about it. */
  get ocrFailedRows() {
    return this.files.filter((f) => f.status === 'done' && f.result && ocrFailed(f.result));
  }
  get cancelledFiles() {
    return this.files.filter((f) => f.status === 'cancelled').length;
  }
  /** Rows a run left as they were: its walk never reached them. */
  get notStartedFiles() {
    return this.files.filter((f) => f.status === 'waiting' || f.status === 'probing').length;
  }
  get totalInputSize() {
    return this.finished().reduce((sum, f) => sum + f.result!.inputSize, 0);
  }
  get totalOutputSize() {
    return this.finished().reduce((sum, f) => sum + f.result!.outputSize, 0);
  }
  get totalSaved() {
    return this.totalInputSize - this.totalOutputSize;
  }

  private finished() {
    return this.files.filter((f) => f.status === 'done' && f.result !== null);
  }

  private row(id: string): BulkFile | undefined {
    return this.files.find((f) => f.id === id);
  }

  async addFiles(paths: string[]): Promise<void> {
    const seen = new Set(this.files.map((f) => f.inputPath));
    const kept: string[] = [];
    for (const path of paths) {
      if (seen.has(path)) {
        toastStore.warning(`"${baseName(path)}" is already in the list.`);
        continue;
      }
      seen.add(path);
      kept.push(path);
    }
    if (kept.length === 0) return;

    const rows: BulkFile[] = kept.map((inputPath) => ({
      id: `bulk-${++rowCounter}`,
      inputPath,
      fileName: baseName(inputPath),
      status: 'probing',
      meta: null,
      result: null,
      error: null,
      progress: 0,
      outputPath: null,
      ocrStopped: false,
    }));
    this.files = [...this.files, ...rows];

    await Promise.all(
      rows.map(async ({ id, inputPath }) => {
        try {
          const meta = await probePdf(inputPath);
          const row = this.row(id);
          if (row) {
            row.meta = meta;
            if (row.status === 'probing') row.status = 'waiting';
          }
        } catch (failure) {
          // A file that cannot be read leaves the list, and the user is told which and why.
          this.files = this.files.filter((f) => f.id !== id);
          toastStore.warning(t('bulk.notAdded', { name: baseName(inputPath), error: failureMessage(failure) }), 8000);
        }
      }),
    );
  }

  removeFile(id: string): void {
    this.files = this.files.filter((f) => f.id !== id);
  }

  clearAll(): void {
    this.files = [];
    this.currentIndex = -1;
  }

  setOutputFolder(folder: string): void {
    this.outputFolder = folder;
  }

  async startAll(options: JobOptions): Promise<void> {
    const folder = this.outputFolder;
    if (!folder || this.files.length === 0) return;
    const run = ++this.run;
    this.isCompressing = true;
    this.wasCancelled = false;
    this.cancelRequested = false;
    this.currentIndex = -1;
    for (const row of this.files) {
      if (row.status !== 'probing') row.status = 'waiting';
      row.result = null;
      row.error = null;
      row.progress = 0;
      row.outputPath = null;
      row.ocrStopped = false;
    }

    let unlisten: Unlisten | null = null;
    const subscription = onCompressProgress((progress) => {
      if (run !== this.run) return;
      const row = this.files[this.currentIndex];
      if (row) row.progress = roundHalfUp(progress.percent);
    })
      .then((end) => (unlisten = end))
      .catch(() => null);

    // Names are taken against the batch's own inputs and outputs and against the disk, each
    // right before its job, so nothing that existed before the run is replaced.
    const taken = new Set(this.files.map((f) => pathKey(f.inputPath)));
    // A run that a newer one replaced stops touching the rows after its current job.
    const current = () => run === this.run;
    const stopped = () => !current() || this.cancelRequested;
    for (let position = 0; !stopped() && position < this.files.length; position++) {
      const row = this.files[position];
      if (!row.meta) continue;
      // Encrypted inputs are refused before any output name is taken for them.
      if (row.meta.isEncrypted) {
        row.status = 'error';
        row.error = encryptedCode;
        continue;
      }
      try {
        // The row waits while an earlier job (of a cancelled run, say) still runs; progress
        // events are the row's only from its own turn on.
        const result = await inTurn(async () => {
          if (stopped()) return null;
          this.currentIndex = position;
          row.status = 'compressing';
          row.progress = 0;
          const outputPath = await freeOutputPath(folder, row.inputPath, taken, pathsExist);
          if (stopped()) return null;
          row.outputPath = outputPath;
          const result = await compressPdf({ inputPath: row.inputPath, outputPath, ...options });
          if (!current()) {
            // Replaced while it ran: the new run never shows this row's file, so say where it
            // went, until the user leaves the screen the new run ends on.
            const { key, params } = lateSaveNotice(lateSaveOf(result, options.ocr));
            toastStore.show(t(key, params), { type: 'warning', autoDismiss: 0, carry: true });
          }
          return result;
        });
        if (!current()) break;
        if (result === null) {
          if (this.cancelRequested && row.status === 'compressing') row.status = 'cancelled';
          break;
        }
        row.status = 'done';
        row.progress = 100;
        row.result = result;
        // A cancel that reached the job and still let it succeed came during recognition.
        row.ocrStopped = this.cancelRequested && options.ocr && !ocrFailed(result);
      } catch (failure) {
        if (!current()) break;
        if (this.cancelRequested) {
          row.status = 'cancelled';
          break;
        }
        row.status = 'error';
        row.error = failureMessage(failure);
        // Reports carry no file name or path: the user was promised that.
        reportError(withoutPaths(row.error, [row.inputPath, row.outputPath ?? '']), { context: 'bulkCompress' });
      }
    }

    await subscription;
    (unlisten as Unlisten | null)?.();
    if (!current()) return;
    this.isCompressing = false;
    this.wasCancelled = this.cancelRequested;
    this.currentIndex = -1;
    // The event counts a cancelled row among the errors, as it always has.
    void trackEvent(AnalyticsEvents.compressionCompleted, {
      mode: 'bulk',
      total: String(this.totalFiles),
      completed: String(this.completedFiles),
      errors: String(this.errorFiles + this.cancelledFiles),
    });
  }

  cancelAll(): void {
    this.cancelRequested = true;
    cancelCompression().catch(() => {});
  }

  reset(): void {
    this.run++;
    this.files = [];
    this.outputFolder = null;
    this.isCompressing = false;
    this.wasCancelled = false;
    this.cancelRequested = false;
    this.currentIndex = -1;
  }
}

export const bulkStore = new BulkStore();
