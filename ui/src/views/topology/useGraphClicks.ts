import { useCallback } from 'react';
import type { NodeMouseHandler, ReactFlowInstance } from '@xyflow/react';
import type { PhysicalTopology } from '../../shell/wire.gen';
import type { NodePosition } from './graph';
import { sketchedAt } from './sketch';

/**
 * What a click on the graph does: a hub folds or unfolds, a device is selected, also one
 * sketched too small for a node of its own (a click on its box in the sketch).
 */
export function useGraphClicks({
  plain,
  topology,
  positions,
  flow,
  selectDevice,
  toggleHub,
}: {
  plain: boolean;
  topology: PhysicalTopology | null;
  positions: Map<string, NodePosition>;
  flow: React.RefObject<ReactFlowInstance | null>;
  selectDevice: (stableId: string) => void;
  toggleHub: (id: string) => void;
}) {
  const onPaneClick = useCallback(
    (event: React.MouseEvent) => {
      if (!plain || !topology || !flow.current) return;
      const hit = sketchedAt(
        topology.nodes,
        positions,
        flow.current.screenToFlowPosition({ x: event.clientX, y: event.clientY }),
      );
      if (hit?.kind === 'device') selectDevice(hit.stableId);
    },
    [plain, topology, positions, selectDevice, flow],
  );
  const onNodeClick = useCallback<NodeMouseHandler>(
    (_, node) => {
      if (node.type === 'hub') toggleHub(node.id);
      else if (node.type === 'device') selectDevice((node.data as { stableId: string }).stableId);
    },
    [toggleHub, selectDevice],
  );
  return { onPaneClick, onNodeClick };
}
