// Text helpers shared by every screen.

/** Rounds to the nearest whole number, halves toward positive infinity. */
export const roundHalfUp = (value: number): number => Math.floor(value + 0.5);

const sizeUnits = ['B', 'KB', 'MB', 'GB'];

export function formatSize(bytes: number): string {
  if (bytes === 0) return '0 B';
  const exponent = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), sizeUnits.length - 1);
  const scaled = bytes / 1024 ** exponent;
  // One decimal, ties upward; toFixed would round binary halves unpredictably.
  const tenths = Math.floor(scaled * 10 + 0.5);
  return `${(tenths / 10).toFixed(1)} ${sizeUnits[exponent]}`;
}

/** The last part of a path, both separators counting. */
export function baseName(path: string): string {
  const normalised = path.replaceAll('\\', '/');
  return normalised.slice(normalised.lastIndexOf('/') + 1);
}

export function fileStem(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function fileExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot > 0 ? path.slice(dot + 1).toLowerCase() : '';
}

export function truncateMiddle(name: string, max = 30): string {
  if (name.length <= max) return name;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot) : '';
  const base = dot > 0 ? name.slice(0, dot) : name;
  const room = max - extension.length - 1;
  if (room < 4) return `${name.slice(0, max - 1)}…`;
  const head = Math.ceil(room / 2);
  const tail = Math.floor(room / 2);
  return `${base.slice(0, head)}…${base.slice(base.length - tail)}${extension}`;
}

export function percentSaved(inputSize: number, outputSize: number): number {
  if (inputSize === 0) return 0;
  return roundHalfUp(((inputSize - outputSize) / inputSize) * 100);
}

/** The saving as the screens say it: a file that still has bytes is never "100% smaller". */
export function percentSmallerShown(inputSize: number, outputSize: number): number {
  const percent = percentSaved(inputSize, outputSize);
  return outputSize > 0 ? Math.min(percent, 99) : percent;
}

/** How much larger the output is, in whole percent; 0 for an empty input. */
export function percentLarger(inputSize: number, outputSize: number): number {
  if (inputSize === 0) return 0;
  return roundHalfUp(((outputSize - inputSize) / inputSize) * 100);
}

/** The folder part of a path with "/" separators, or the whole path when it has no folder. */
export function folderOf(path: string): string {
  const normalised = path.replaceAll('\\', '/');
  const slash = normalised.lastIndexOf('/');
  return slash > 0 ? normalised.slice(0, slash) : normalised;
}
