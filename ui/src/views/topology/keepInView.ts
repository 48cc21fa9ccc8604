import type { ReactFlowInstance } from '@xyflow/react';
import type { PhysicalTopology } from '../../shell/wire.gen';
import type { NodePosition } from './graph';
import { keptInView } from './viewport';
import type { CanvasSize } from './viewportChoice';

/**
 * Keeps the selected device in sight as the canvas changes its size from `before` to `size`
 * (the detail pane opening beside it narrows it): a device in sight before stays in sight.
 */
export function keepSelectionInView(
  flow: ReactFlowInstance,
  before: CanvasSize,
  size: CanvasSize,
  selected: string,
  topology: PhysicalTopology,
  positions: ReadonlyMap<string, NodePosition>,
): void {
  const device = topology.nodes.find((n) => n.kind === 'device' && n.stableId === selected);
  const box = device && positions.get(device.id);
  const next = box && keptInView(flow.getViewport(), before, size, box);
  if (next) void flow.setViewport(next);
}
