// A control that takes the keyboard focus must be seen: the browser scrolls it into the main
// area, but knows nothing of the title bar and the update banner that lie over that area.

export interface Span {
  top: number;
  bottom: number;
}

export interface Box extends Span {
  left: number;
  right: number;
}

/**
 * How far the scroller must move (positive: down) for the box to lie wholly within the free
 * span; a box taller than the span shows its top.
 */
export function revealOffset(box: Span, free: Span): number {
  if (box.top < free.top) return box.top - free.top;
  if (box.bottom > free.bottom) return Math.min(box.bottom - free.bottom, box.top - free.top);
  return 0;
}

/** The free span of the scroller's view, less the bars above it and the boxes beside the control. */
export function freeSpan(view: Span, box: Box, over: { bar: Span | null; covers: Box[] }, gap = 8): Span {
  let top = view.top;
  let bottom = view.bottom;
  if (over.bar && over.bar.bottom > top) top = over.bar.bottom;
  for (const cover of over.covers) {
    const beside = cover.right <= box.left || cover.left >= box.right;
    if (!beside && cover.top > top) bottom = Math.min(bottom, cover.top - gap);
  }
  return { top, bottom };
}
