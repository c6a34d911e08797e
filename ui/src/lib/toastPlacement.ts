/** A box in window coordinates (CSS pixels). */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface ToastColumn {
  left: number;
  top: number;
  width: number;
  /** The column never reaches past this height; toasts beyond it scroll inside it. */
  maxHeight: number;
}

const margin = 12;
const topInset = 40; // under the title bar
const columnWidth = 320;
const gap = 8;
// The height one short toast needs; a smaller gap is only taken when nothing better exists.
const oneToast = 56;

/** The free vertical runs of a column between its top and bottom limits, around the boxes. */
function freeRuns(boxes: Box[], left: number, right: number, top: number, bottom: number): [number, number][] {
  const blocked = boxes
    .filter((box) => box.right > left && box.left < right && box.bottom > top && box.top < bottom)
    .map((box) => [box.top - gap, box.bottom + gap] as [number, number])
    .sort((a, b) => a[0] - b[0]);
  const runs: [number, number][] = [];
  let from = top;
  for (const [start, end] of blocked) {
    if (start > from) runs.push([from, start]);
    from = Math.max(from, end);
  }
  if (bottom > from) runs.push([from, bottom]);
  return runs;
}

/**
 * Where the toast column goes so that it covers none of the boxes that must stay clear (the
 * screen's main action, the corner buttons, the update banner) and stays inside the window:
 * the highest free run on the right that holds the whole stack (`needed` high), else on the
 * left, else the tallest free run, in which the stack scrolls.
 */
export function toastColumn(view: { width: number; height: number }, keepClear: Box[], needed: number): ToastColumn {
  const width = Math.max(0, Math.min(columnWidth, view.width - 2 * margin));
  const bottom = view.height - margin;
  const sides = [view.width - margin - width, margin];
  const runs = sides.flatMap((left) =>
    freeRuns(keepClear, left, left + width, topInset, bottom).map(([from, to]) => ({
      left,
      top: from,
      width,
      maxHeight: to - from,
    })),
  );
  const fitting = runs.find((run) => run.maxHeight >= Math.max(needed, oneToast));
  if (fitting) return fitting;
  const tallest = runs.reduce<ToastColumn | null>((a, b) => (a && a.maxHeight >= b.maxHeight ? a : b), null);
  return tallest ?? { left: sides[0], top: topInset, width, maxHeight: Math.max(0, bottom - topInset) };
}
