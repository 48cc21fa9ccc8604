import type { PhysicalTopology } from '../../shell/wire.gen';
import type { NodePosition } from './graph';
import { fitViewport, graphBounds, type Viewport } from './viewport';

export type CanvasSize = { width: number; height: number };

/**
 * Where the canvas looks at first and after Fit View: the whole graph, or, for a graph too
 * large to be seen whole, the part around its controllers at the smallest zoom.
 */
export function viewportFor(
  topology: PhysicalTopology,
  positions: ReadonlyMap<string, NodePosition>,
  canvas: CanvasSize,
): Viewport {
  const bounds = graphBounds(positions.values());
  if (!bounds) return { x: 0, y: 0, zoom: 1 };
  const controllers = graphBounds(
    topology.nodes.flatMap((n) => (n.kind === 'controller' && positions.has(n.id) ? [positions.get(n.id)!] : [])),
  );
  return fitViewport(bounds, canvas, { focus: controllers ?? bounds });
}
