import { memo, useMemo } from 'react';
import { ViewportPortal } from '@xyflow/react';
import { useAppStore } from '../../stores/appStore';
import type { NodePosition } from './graph';
import { sketchOf, type SketchLook } from './sketch';
import { useTopologyStore } from './topologyStore';
import type { PhysicalTopology } from '../../shell/wire.gen';

/** How each look is drawn: the box styles of the node components, as strokes and fills. */
const LOOKS: Array<[SketchLook, string]> = [
  ['box', 'fill-surface stroke-border'],
  ['empty', 'fill-surface stroke-border [stroke-dasharray:3]'],
  ['typeC', 'fill-surface stroke-usb-c/60'],
  ['problem', 'fill-surface stroke-error'],
  ['dimmed', 'fill-surface stroke-border opacity-30'],
  ['selected', 'fill-surface stroke-primary'],
];

/**
 * The connectors, devices and edges of a graph seen too small to read, drawn in the graph's
 * coordinates inside its viewport (it pans and zooms with the nodes). Highlighting and the
 * selected device are read here, so a filter re-draws only these few paths.
 */
export const GraphSketch = memo(function GraphSketch({
  topology,
  visible,
  positions,
}: {
  topology: PhysicalTopology;
  visible: ReadonlySet<string>;
  positions: ReadonlyMap<string, NodePosition>;
}) {
  const category = useTopologyStore((s) => s.categoryFilter);
  const query = useTopologyStore((s) => s.query);
  const selected = useAppStore((s) => s.selectedDeviceId);
  const edges = useMemo(() => topology.edges.filter((e) => visible.has(e.source) && visible.has(e.target)), [topology, visible]);
  const sketch = useMemo(
    () => sketchOf(topology.nodes, edges, positions, { category, query, selected }),
    [topology, edges, positions, category, query, selected],
  );
  return (
    <ViewportPortal>
      <svg
        data-testid="topology-sketch"
        data-boxes={sketch.count}
        aria-hidden="true"
        width={1}
        height={1}
        className="pointer-events-none absolute top-0 left-0 overflow-visible"
      >
        <path d={sketch.edges} className="fill-none stroke-border-strong" vectorEffect="non-scaling-stroke" />
        {LOOKS.map(([look, className]) =>
          sketch.boxes[look] === '' ? null : (
            <path key={look} data-look={look} d={sketch.boxes[look]} className={className} vectorEffect="non-scaling-stroke" />
          ),
        )}
      </svg>
    </ViewportPortal>
  );
});
