import { memo, useMemo, useRef, type PointerEvent, type WheelEvent } from 'react';
import { Panel, useReactFlow, useViewportStore } from '@xyflow/react';
import type { NodePosition } from './graph';
import { MAP_SIZE, boxesPath, mapFrame, pannedBy, visibleArea, zoomedBy } from './overviewMap';
import { graphBounds } from './viewport';

/**
 * The topology's minimap: every node box in one path and a mask outside the part the canvas
 * shows. Dragging in it pans the graph, the wheel zooms it within the canvas's own zoom
 * limits. It draws from the laid-out positions, so however large the bus, it is two elements
 * and costs the page no long task.
 */
export const OverviewMap = memo(function OverviewMap({
  positions,
  bgColor,
  minZoom,
  maxZoom,
}: {
  positions: Map<string, NodePosition>;
  bgColor: string;
  minZoom: number;
  maxZoom: number;
}) {
  const [x, y, zoom] = useViewportStore((s) => s.transform);
  const canvasWidth = useViewportStore((s) => s.width);
  const canvasHeight = useViewportStore((s) => s.height);
  const flow = useReactFlow();
  const path = useMemo(() => boxesPath(positions.values()), [positions]);
  const bounds = useMemo(() => graphBounds(positions.values()), [positions]);
  const canvas = { width: canvasWidth, height: canvasHeight };
  const viewport = { x, y, zoom };
  const shown = visibleArea(viewport, canvas);
  const frame = mapFrame(bounds, shown);
  const drag = useRef<{ pointer: number; lastX: number; lastY: number } | null>(null);

  const onPointerDown = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { pointer: e.pointerId, lastX: e.clientX, lastY: e.clientY };
  };
  const onPointerMove = (e: PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    const next = pannedBy(flow.getViewport(), frame, e.clientX - d.lastX, e.clientY - d.lastY);
    d.lastX = e.clientX;
    d.lastY = e.clientY;
    void flow.setViewport(next);
  };
  const onPointerUp = (e: PointerEvent<SVGSVGElement>) => {
    if (drag.current?.pointer === e.pointerId) drag.current = null;
  };
  const onWheel = (e: WheelEvent<SVGSVGElement>) => {
    void flow.setViewport(zoomedBy(flow.getViewport(), canvas, Math.pow(2, -e.deltaY * 0.002), { minZoom, maxZoom }));
  };

  const outer = `M${frame.x - frame.width},${frame.y - frame.height}h${frame.width * 3}v${frame.height * 3}h${-frame.width * 3}z`;
  const inner = `M${shown.x},${shown.y}h${shown.width}v${shown.height}h${-shown.width}z`;
  return (
    <Panel
      position="bottom-right"
      className="react-flow__minimap nowheel"
      style={{ '--xy-minimap-background-color-props': bgColor } as React.CSSProperties}
      data-testid="rf__minimap"
    >
      <svg
        width={MAP_SIZE.width}
        height={MAP_SIZE.height}
        viewBox={`${frame.x} ${frame.y} ${frame.width} ${frame.height}`}
        className="react-flow__minimap-svg"
        role="img"
        aria-label="Mini Map"
        style={{ cursor: 'grab', touchAction: 'none' }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onWheel={onWheel}
      >
        <path className="react-flow__minimap-node" d={path} shapeRendering="crispEdges" />
        <path className="react-flow__minimap-mask" d={outer + inner} fillRule="evenodd" pointerEvents="none" />
      </svg>
    </Panel>
  );
});
