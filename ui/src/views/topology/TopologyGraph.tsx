import { useMemo } from 'react';
import {
  Background,
  BackgroundVariant,
  Controls,
  ReactFlow,
  type Edge,
  type Node,
  type NodeMouseHandler,
  type ReactFlowInstance,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import type { Theme } from '../../shell/theme';
import { themeColor } from '../../widgets/chartTheme';
import type { PhysicalTopology } from '../../shell/wire.gen';
import { DetailWatch } from './DetailWatch';
import { FitViewButton } from './FitViewButton';
import type { NodePosition } from './graph';
import { GraphSketch } from './GraphSketch';
import { NODE_TYPES, PlainContext } from './nodes';
import { OverviewMap } from './OverviewMap';
import { MAX_ZOOM, MIN_ZOOM, type Viewport } from './viewport';

/** The graph component's own background is the canvas's surface, not its neutral grey. */
const CANVAS_STYLE = { '--xy-background-color': 'var(--color-surface)' } as React.CSSProperties;

/** Larger graphs draw only the nodes and edges inside the canvas. */
const DRAW_ALL_UP_TO = 100;

/**
 * The graph on the canvas, from its first viewport `start` on: the nodes and edges it is
 * handed, the sketch of what is too small to read (`plain`), the controls with the view's fit,
 * and the overview map of a larger graph (`drawnBoxes`: every laid-out node's box).
 */
export function TopologyGraph({
  topology,
  visible,
  positions,
  nodes,
  edges,
  drawnBoxes,
  start,
  plain,
  onPlain,
  theme,
  fit,
  onInit,
  onNodeClick,
  onPaneClick,
}: {
  topology: PhysicalTopology;
  visible: Set<string> | null;
  positions: Map<string, NodePosition>;
  nodes: Node[];
  edges: Edge[];
  drawnBoxes: Map<string, NodePosition>;
  start: Viewport;
  plain: boolean;
  onPlain: (plain: boolean) => void;
  theme: Theme;
  fit: () => void;
  onInit: (instance: ReactFlowInstance) => void;
  onNodeClick: NodeMouseHandler;
  onPaneClick: (event: React.MouseEvent) => void;
}) {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the colour comes from the style sheet, whose variables the theme switches
  const borderColor = useMemo(() => themeColor('--color-border', '#262c35'), [theme]);
  return (
    <PlainContext.Provider value={plain}>
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={NODE_TYPES}
        onNodeClick={onNodeClick}
        onPaneClick={onPaneClick}
        nodesDraggable={false}
        nodesConnectable={false}
        elementsSelectable={false}
        onInit={onInit}
        defaultViewport={start}
        onlyRenderVisibleElements={nodes.length > DRAW_ALL_UP_TO}
        minZoom={MIN_ZOOM}
        maxZoom={MAX_ZOOM}
        forceColorMode={theme}
        style={CANVAS_STYLE}
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={24} color={borderColor} />
        <Controls showInteractive={false} showFitView={false}>
          <FitViewButton onFit={fit} />
        </Controls>
        <DetailWatch startZoom={start.zoom} onPlain={onPlain} />
        {plain && visible && <GraphSketch topology={topology} visible={visible} positions={positions} />}
        {drawnBoxes.size > 30 && (
          <OverviewMap
            positions={drawnBoxes}
            bgColor={themeColor('--color-surface-elevated', '#1a1e25')}
            minZoom={MIN_ZOOM}
            maxZoom={MAX_ZOOM}
          />
        )}
      </ReactFlow>
    </PlainContext.Provider>
  );
}
