import type { NodePosition } from './graph';

// Where the canvas looks when the graph first shows and when the user asks to fit it.

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The zoom limits of the canvas; a graph that fits only further out lowers the lower one to its fit. */
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 2;
/**
 * Below this zoom the node boxes' text is too small to read (14 px names at 5 px): they are
 * drawn as plain boxes, which also keeps a large bus seen whole cheap to draw.
 */
export const DETAIL_ZOOM = 0.35;
/** Space left around the fitted graph, as a share of the canvas on each side. */
const PADDING = 0.05;

export function graphBounds(positions: Iterable<NodePosition>): Bounds | null {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const p of positions) {
    left = Math.min(left, p.x);
    top = Math.min(top, p.y);
    right = Math.max(right, p.x + p.width);
    bottom = Math.max(bottom, p.y + p.height);
  }
  return left === Infinity ? null : { x: left, y: top, width: right - left, height: bottom - top };
}

/**
 * The whole graph in the canvas, centred, with a little room around it, at most at the
 * largest zoom. A large bus is thus seen whole at a small zoom, its nodes as plain boxes.
 */
export function fitViewport(
  bounds: Bounds,
  canvas: { width: number; height: number },
  { maxZoom = MAX_ZOOM }: { maxZoom?: number } = {},
): Viewport {
  const padX = canvas.width * PADDING;
  const padY = canvas.height * PADDING;
  const fitted = Math.min(
    (canvas.width - 2 * padX) / Math.max(bounds.width, 1),
    (canvas.height - 2 * padY) / Math.max(bounds.height, 1),
  );
  const zoom = Math.min(maxZoom, fitted);
  return {
    x: (canvas.width - bounds.width * zoom) / 2 - bounds.x * zoom,
    y: (canvas.height - bounds.height * zoom) / 2 - bounds.y * zoom,
    zoom,
  };
}

/** The canvas's lower zoom limit for a graph fitted at `fitted`. */
export const minZoomFor = (fitted: number): number => Math.min(MIN_ZOOM, fitted);
