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

/** The zoom limits of the canvas and of its minimap. */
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
 * Where the canvas looks when the graph first shows and when the user asks to fit it: the
 * whole graph, centred, with a little room around it, at a zoom within the limits. A graph
 * too large to be seen whole at the smallest zoom is shown at that zoom, centred on `focus`
 * (the controllers) along each side it does not fit, without showing room beyond its edges;
 * the minimap shows the whole.
 */
export function fitViewport(
  bounds: Bounds,
  canvas: { width: number; height: number },
  { focus = bounds, minZoom = MIN_ZOOM, maxZoom = MAX_ZOOM }: { focus?: Bounds; minZoom?: number; maxZoom?: number } = {},
): Viewport {
  const padX = canvas.width * PADDING;
  const padY = canvas.height * PADDING;
  const fitted = Math.min(
    (canvas.width - 2 * padX) / Math.max(bounds.width, 1),
    (canvas.height - 2 * padY) / Math.max(bounds.height, 1),
  );
  const zoom = Math.min(maxZoom, Math.max(minZoom, fitted));
  const along = (start: number, extent: number, focusStart: number, focusExtent: number, size: number, pad: number) => {
    if (extent * zoom <= size - 2 * pad) return (size - extent * zoom) / 2 - start * zoom;
    const onFocus = size / 2 - (focusStart + focusExtent / 2) * zoom;
    const startAtPad = pad - start * zoom;
    const endAtPad = size - pad - (start + extent) * zoom;
    return Math.min(startAtPad, Math.max(endAtPad, onFocus));
  };
  return {
    x: along(bounds.x, bounds.width, focus.x, focus.width, canvas.width, padX),
    y: along(bounds.y, bounds.height, focus.y, focus.height, canvas.height, padY),
    zoom,
  };
}

/** Room kept between a node brought back into view and the canvas's edge, in pixels. */
const KEEP_MARGIN = 16;

/**
 * The viewport that keeps `box` in sight after the canvas changed size (the detail pane
 * opened beside it, say): when the box was wholly in sight before and is not now, the graph
 * is panned just enough to bring it back, with a little room; otherwise null (nothing to do).
 */
export function keptInView(
  viewport: Viewport,
  before: { width: number; height: number },
  after: { width: number; height: number },
  box: Bounds,
): Viewport | null {
  const screen = {
    left: viewport.x + box.x * viewport.zoom,
    top: viewport.y + box.y * viewport.zoom,
    right: viewport.x + (box.x + box.width) * viewport.zoom,
    bottom: viewport.y + (box.y + box.height) * viewport.zoom,
  };
  const inside = (size: { width: number; height: number }) =>
    screen.left >= 0 && screen.top >= 0 && screen.right <= size.width && screen.bottom <= size.height;
  if (!inside(before) || inside(after)) return null;
  const shift = (low: number, high: number, size: number) => {
    const margin = Math.min(KEEP_MARGIN, Math.max(0, (size - (high - low)) / 2));
    if (high > size - margin) return Math.max(size - margin - high, margin - low);
    if (low < margin) return margin - low;
    return 0;
  };
  return {
    x: viewport.x + shift(screen.left, screen.right, after.width),
    y: viewport.y + shift(screen.top, screen.bottom, after.height),
    zoom: viewport.zoom,
  };
}
