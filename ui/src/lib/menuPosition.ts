const margin = 6;

/** Keeps a menu opened at a point inside the window, flipping it left or up where it would overflow. */
export function menuPosition(
  point: { x: number; y: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = point.x + size.width + margin > view.width ? Math.max(margin, point.x - size.width) : point.x;
  const top = point.y + size.height + margin > view.height ? Math.max(margin, point.y - size.height) : point.y;
  return { left, top };
}
