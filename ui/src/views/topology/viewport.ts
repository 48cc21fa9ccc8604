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
 * The whole graph in the canvas, but never smaller than the readable zoom (and never larger
 * than the largest). Along a side where the graph is then larger than the canvas, it starts
 * at the top or left edge (where the controllers are), not in the middle; the rest is reached
 * by panning, zooming out or the minimap. A large bus thus opens on a readable corner, which
 * also keeps the number of node boxes drawn at once small.
 */
export function fitViewport(
  bounds: Bounds,
  canvas: { width: number; height: number },
  { maxZoom = 2 }: { maxZoom?: number } = {},
): Viewport {
  const padX = canvas.width * PADDING;
  const padY = canvas.height * PADDING;
  const fitted = Math.min(
    (canvas.width - 2 * padX) / Math.max(bounds.width, 1),
    (canvas.height - 2 * padY) / Math.max(bounds.height, 1),
  );
  const zoom = Math.min(maxZoom, Math.max(READABLE_ZOOM, fitted));
  const place = (start: number, size: number, room: number, pad: number) =>
    size * zoom <= room - 2 * pad ? (room - size * zoom) / 2 - start * zoom : pad - start * zoom;
  return {
    x: place(bounds.x, bounds.width, canvas.width, padX),
    y: place(bounds.y, bounds.height, canvas.height, padY),
    zoom,
  };
}
