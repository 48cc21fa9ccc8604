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

/** The zoom from which the node boxes' smallest text (11 px) is still readable. */
export const READABLE_ZOOM = 0.8;
/** Up to this many drawn nodes a graph is small: it is never fitted below the readable zoom. */
export const SMALL_GRAPH_NODES = 30;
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
 * The whole graph in the canvas, within the zoom limits; a small graph is shown no smaller
 * than the readable zoom. Along a side where the graph is then larger than the canvas, it
 * starts at the top or left edge (where the controllers are), not in the middle.
 */
export function fitViewport(
  bounds: Bounds,
  canvas: { width: number; height: number },
  drawnNodes: number,
  { minZoom = 0.1, maxZoom = 2 }: { minZoom?: number; maxZoom?: number } = {},
): Viewport {
  const padX = canvas.width * PADDING;
  const padY = canvas.height * PADDING;
  const fitted = Math.min(
    (canvas.width - 2 * padX) / Math.max(bounds.width, 1),
    (canvas.height - 2 * padY) / Math.max(bounds.height, 1),
  );
  let zoom = Math.min(maxZoom, Math.max(minZoom, fitted));
  if (drawnNodes <= SMALL_GRAPH_NODES) zoom = Math.min(maxZoom, Math.max(zoom, READABLE_ZOOM));
  const place = (start: number, size: number, room: number, pad: number) =>
    size * zoom <= room - 2 * pad ? (room - size * zoom) / 2 - start * zoom : pad - start * zoom;
  return {
    x: place(bounds.x, bounds.width, canvas.width, padX),
    y: place(bounds.y, bounds.height, canvas.height, padY),
    zoom,
  };
}
