import type { NodePosition } from './graph';
import type { Bounds, Viewport } from './viewport';

// The geometry of the topology's minimap: the whole graph and the part the canvas shows,
// scaled into a small fixed box. Every node box is one sub-path of a single path, so a bus
// of a thousand nodes is still one element to draw.

/** The size of the minimap box in pixels. */
export const MAP_SIZE = { width: 200, height: 150 };
/** Room around the drawn area, in minimap pixels. */
const MARGIN = 5;

/** The node boxes as one path. */
export function boxesPath(positions: Iterable<NodePosition>): string {
  const parts: string[] = [];
  for (const p of positions) parts.push(`M${p.x},${p.y}h${p.width}v${p.height}h${-p.width}z`);
  return parts.join('');
}

/** The part of the graph the canvas shows, in graph coordinates. */
export function visibleArea(viewport: Viewport, canvas: { width: number; height: number }): Bounds {
  return {
    x: -viewport.x / viewport.zoom,
    y: -viewport.y / viewport.zoom,
    width: canvas.width / viewport.zoom,
    height: canvas.height / viewport.zoom,
  };
}

interface MapFrame {
  /** The minimap's view box in graph coordinates. */
  x: number;
  y: number;
  width: number;
  height: number;
  /** Graph units per minimap pixel. */
  scale: number;
}

/** The view box that holds the graph and the shown area, centred, with the box's aspect and a margin. */
export function mapFrame(graph: Bounds | null, shown: Bounds, size = MAP_SIZE): MapFrame {
  const left = Math.min(graph?.x ?? shown.x, shown.x);
  const top = Math.min(graph?.y ?? shown.y, shown.y);
  const right = Math.max(graph ? graph.x + graph.width : shown.x + shown.width, shown.x + shown.width);
  const bottom = Math.max(graph ? graph.y + graph.height : shown.y + shown.height, shown.y + shown.height);
  const scale = Math.max(
    (right - left) / (size.width - 2 * MARGIN),
    (bottom - top) / (size.height - 2 * MARGIN),
    Number.MIN_VALUE,
  );
  const width = scale * size.width;
  const height = scale * size.height;
  return { x: (left + right - width) / 2, y: (top + bottom - height) / 2, width, height, scale };
}

/** The viewport after dragging the shown area by (dx, dy) minimap pixels. */
export function pannedBy(viewport: Viewport, frame: MapFrame, dx: number, dy: number): Viewport {
  return {
    x: viewport.x - dx * frame.scale * viewport.zoom,
    y: viewport.y - dy * frame.scale * viewport.zoom,
    zoom: viewport.zoom,
  };
}

/** The viewport zoomed by `factor` (within the limits) about the centre of the shown area. */
export function zoomedBy(
  viewport: Viewport,
  canvas: { width: number; height: number },
  factor: number,
  { minZoom, maxZoom }: { minZoom: number; maxZoom: number },
): Viewport {
  const zoom = Math.min(maxZoom, Math.max(minZoom, viewport.zoom * factor));
  const centreX = (canvas.width / 2 - viewport.x) / viewport.zoom;
  const centreY = (canvas.height / 2 - viewport.y) / viewport.zoom;
  return { x: canvas.width / 2 - centreX * zoom, y: canvas.height / 2 - centreY * zoom, zoom };
}
