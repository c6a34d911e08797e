export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';
export type TooltipAlign = 'center' | 'start' | 'end';

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const gap = 8;
const margin = 4;

const opposite: Record<TooltipSide, TooltipSide> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

/**
 * Where a bubble goes in window coordinates: on the asked side of the anchor, on the other
 * side when it would leave the window there and fits there, and always shifted to stay inside.
 */
export function placeTooltip(
  anchor: Box,
  bubble: { width: number; height: number },
  view: { width: number; height: number },
  side: TooltipSide,
  align: TooltipAlign,
): { left: number; top: number; side: TooltipSide } {
  const room: Record<TooltipSide, number> = {
    top: anchor.top - gap - margin,
    bottom: view.height - (anchor.top + anchor.height) - gap - margin,
    left: anchor.left - gap - margin,
    right: view.width - (anchor.left + anchor.width) - gap - margin,
  };
  const needed = (s: TooltipSide) => (s === 'top' || s === 'bottom' ? bubble.height : bubble.width);
  let chosen = side;
  if (room[side] < needed(side) && room[opposite[side]] > room[side]) chosen = opposite[side];

  let left: number;
  let top: number;
  if (chosen === 'top' || chosen === 'bottom') {
    top = chosen === 'top' ? anchor.top - gap - bubble.height : anchor.top + anchor.height + gap;
    left =
      align === 'start'
        ? anchor.left
        : align === 'end'
          ? anchor.left + anchor.width - bubble.width
          : anchor.left + (anchor.width - bubble.width) / 2;
  } else {
    left = chosen === 'left' ? anchor.left - gap - bubble.width : anchor.left + anchor.width + gap;
    top = anchor.top + (anchor.height - bubble.height) / 2;
  }
  return {
    left: clamp(left, margin, view.width - bubble.width - margin),
    top: clamp(top, margin, view.height - bubble.height - margin),
    side: chosen,
  };
}
