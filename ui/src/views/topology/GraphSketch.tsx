import { memo, useMemo } from 'react';
import { useViewportStore, ViewportPortal, type ViewportStore } from '@xyflow/react';
import { useAppStore } from '../../stores/appStore';
import type { NodePosition } from './graph';
import { sketchOf, type SketchLook } from './sketch';
import { sketchColour } from './sketchColours';
import { LABEL_FONT_PX, sketchLabels } from './sketchLabels';
import { useTopologyStore } from './topologyStore';
import type { PhysicalTopology } from '../../shell/wire.gen';

/**
 * How each look is drawn: a device is a filled box, a port an outlined one (dashed when
 * empty), a device the filter or search passes over only outlined.
 */
const LOOKS: Array<[SketchLook, React.CSSProperties]> = [
  ['port', { fill: 'none', stroke: sketchColour('port') }],
  ['emptyPort', { fill: 'none', stroke: sketchColour('emptyPort'), strokeDasharray: 3 }],
  ['typeC', { fill: 'none', stroke: sketchColour('typeC') }],
  ['dimmed', { fill: 'none', stroke: sketchColour('dimmed') }],
  ['device', { fill: sketchColour('device'), stroke: 'none' }],
  ['problem', { fill: sketchColour('problem'), stroke: 'none' }],
  ['selected', { fill: sketchColour('selected'), stroke: 'none' }],
];

/**
 * The connectors, devices and edges of a graph seen too small to read, drawn in the graph's
 * coordinates inside its viewport (it pans and zooms with the nodes), and the names of its
 * controllers and hubs. Highlighting and the selected device are read here, so a filter
 * re-draws only these few paths.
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
        <path
          d={sketch.edges}
          data-look="edges"
          style={{ fill: 'none', stroke: sketchColour('edge') }}
          vectorEffect="non-scaling-stroke"
        />
        {LOOKS.map(([look, style]) =>
          sketch.boxes[look] === '' ? null : (
            <path key={look} data-look={look} d={sketch.boxes[look]} style={style} vectorEffect="non-scaling-stroke" />
          ),
        )}
      </svg>
      <SketchLabels topology={topology} positions={positions} />
    </ViewportPortal>
  );
});

const zoomOf = (s: ViewportStore) => s.transform[2];

/** The controllers' and hubs' names, at one size on screen whatever the zoom. */
function SketchLabels({ topology, positions }: { topology: PhysicalTopology; positions: ReadonlyMap<string, NodePosition> }) {
  const zoom = useViewportStore(zoomOf);
  const labels = useMemo(() => sketchLabels(topology.nodes, positions, zoom), [topology, positions, zoom]);
  return (
    <div data-testid="topology-sketch-labels" aria-hidden="true" className="pointer-events-none absolute top-0 left-0">
      {labels.map((l) => (
        <div
          key={l.id}
          data-label-for={l.id}
          className="absolute top-0 left-0 origin-top-left"
          style={{ transform: `translate(${l.x}px, ${l.y}px) scale(${1 / zoom})` }}
        >
          <div
            className={`whitespace-nowrap rounded-sm border border-border-strong bg-surface-elevated px-1 leading-[15px] text-text-primary ${l.kind === 'controller' ? 'font-medium' : ''}`}
            style={{ fontSize: LABEL_FONT_PX, transform: l.below ? 'translateY(2px)' : 'translateY(calc(-100% - 2px))' }}
          >
            {l.text}
          </div>
        </div>
      ))}
    </div>
  );
}
