import type { CompressResult, ProbeResult } from '../lib/native/types';

export function probeResult(overrides: Partial<ProbeResult> = {}): ProbeResult {
  return {
    pageCount: 10,
    imageCount: 4,
    fileSize: 2_000_000,
    textPageCount: 3,
    isEncrypted: false,
    filePath: '/docs/report.pdf',
    fileName: 'report.pdf',
    lossyImageRatio: 0.5,
    isLinearized: false,
    usesObjectStreams: false,
    likelyOptimized: false,
    ...overrides,
  };
}

export function compressResult(overrides: Partial<CompressResult> = {}): CompressResult {
  return {
    outputPath: '/docs/report-compressed.pdf',
    outputSize: 500,
    inputSize: 1000,
    duration: 1.5,
    imagesProcessed: 4,
    imagesConvertedToGrayscale: 0,
    ...overrides,
  };
}

/** A promise whose settling the test controls. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
