// Records exchanged with the native side, in their JSON form.

export type Preset = 'none' | 'quality' | 'balanced' | 'maximum' | 'ultra';

export interface CompressSettings {
  inputPath: string;
  outputPath: string;
  preset: Preset;
  ocr: boolean;
  dpi: number;
  forceGrayscale: boolean;
  autoGrayscale: boolean;
}

export interface CompressResult {
  outputPath: string;
  outputSize: number;
  inputSize: number;
  duration: number;
  imagesProcessed: number;
  imagesConvertedToGrayscale: number;
  /** Why text recognition failed; absent when it ran or was not asked for. The file is the preset's output. */
  ocrError?: string;
  /** The kind of that failure, which the interface words. */
  ocrReason?: OcrFailureReason;
  /** With OCR asked for: the pages given a text layer (fewer when cancelled), of the output's pages. */
  ocrLayeredPages?: number;
  ocrPages?: number;
}

export type OcrFailureReason = 'recogniser-missing' | 'temp-folder' | 'no-page-recognised' | 'renderer-missing' | 'other';

export interface CompressProgress {
  percent: number;
  currentImage: number;
  totalImages: number;
}

export interface ProbeResult {
  pageCount: number;
  imageCount: number;
  fileSize: number;
  textPageCount: number;
  isEncrypted: boolean;
  filePath: string;
  fileName: string;
  lossyImageRatio: number | null;
  isLinearized: boolean;
  usesObjectStreams: boolean;
  likelyOptimized: boolean;
}

export interface UpdateInfo {
  updateAvailable: boolean;
  currentVersion: string;
  latestVersion: string;
  downloadUrl: string;
  releaseNotes: string;
  releaseDate: string;
}

export interface ArchMismatch {
  mismatch: boolean;
  compiledArch: string;
  nativeArch: string;
}

export interface DownloadProgress {
  percent: number | null;
  downloadedBytes: number;
  totalBytes: number;
}
