import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  Background,
  BackgroundVariant,
  ControlButton,
  Controls,
  ReactFlow,
  type Edge,
  type Node,
  type NodeMouseHandler,
  type ReactFlowInstance,
  useViewportStore,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { LoaderCircle } from 'lucide-react';
import { platformName } from '../../shell/platform';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { budgetByHub, usePowerStore } from '../../stores/powerStore';
import { themeColor } from '../../widgets/chartTheme';
import { categoryLabel } from '../../widgets/format';
import { Badge, Button, EmptyState, SearchField, Skeleton, ViewHeader } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { categoriesOf, visibleNodeIds, type NodePosition } from './graph';
import { topologyLayouts } from './layoutEngine';
import { GraphSketch } from './GraphSketch';
import { isPlainZoom, NODE_HANDLES, NODE_TYPES, PlainContext, useZoomPlain, type FlowData } from './nodes';
import { OverviewMap } from './OverviewMap';
import { isSketched, sketchedAt } from './sketch';
import { TopologyList } from './TopologyList';
import { useTopologyStore } from './topologyStore';
import { fitViewport, graphBounds, keptInView, MAX_ZOOM, MIN_ZOOM, type Viewport } from './viewport';
import type { PhysicalTopology, TopoNode } from '../../shell/wire.gen';

/** The graph component's own background is the canvas's surface, not its neutral grey. */
const CANVAS_STYLE = { '--xy-background-color': 'var(--color-surface)' } as React.CSSProperties;

/** Larger graphs draw only the nodes and edges inside the canvas. */
const DRAW_ALL_UP_TO = 100;

/**
 * Tells the view whether the canvas's zoom is below the level of detail, whenever that changes
 * once the canvas looks where it starts. The graph component's store holds zoom 1 until its
 * pan and zoom take the first viewport over (an effect after its first render): read as the
 * canvas's zoom, that moment would hand a large bus to the graph node by node and edge by edge,
 * only to sketch it again a frame later.
 */
function DetailWatch({ startZoom, onPlain }: { startZoom: number; onPlain: (plain: boolean) => void }) {
  const plain = useZoomPlain();
  const atStart = useViewportStore((s) => s.transform[2] === startZoom);
  const begun = useRef(false);
  useLayoutEffect(() => {
    if (atStart) begun.current = true;
    if (begun.current) onPlain(plain);
  }, [plain, atStart, onPlain]);
  return null;
}

/**
 * Where the canvas looks at first and after Fit View: the whole graph, or, for a graph too
 * large to be seen whole, the part around its controllers at the smallest zoom.
 */
function viewportFor(topology: PhysicalTopology, positions: ReadonlyMap<string, NodePosition>, canvas: CanvasSize): Viewport {
  const bounds = graphBounds(positions.values());
  if (!bounds) return { x: 0, y: 0, zoom: 1 };
  const controllers = graphBounds(
    topology.nodes.flatMap((n) => (n.kind === 'controller' && positions.has(n.id) ? [positions.get(n.id)!] : [])),
  );
  return fitViewport(bounds, canvas, { focus: controllers ?? bounds });
}

type CanvasSize = { width: number; height: number };

const toMap = (list: NodePosition[]) => new Map(list.map((p) => [p.id, p]));

/**
 * Positions of the latest layout of the visible set, and whether a layout is running. A
 * shape laid out before (an earlier visit, a reload that changed nothing the layout sees, a
 * hub folded and unfolded again) is drawn at once from the page's kept layouts; a newer
 * request drops an older result.
 */
export function useLayout(topology: PhysicalTopology | null, visible: Set<string> | null) {
  // The visible set is worked out anew whenever the topology or what is folded changes, so the
  // set itself names what is laid out; the kept layouts are found by shape.
  const key = topology ? visible : null;
  const [shown, setShown] = useState<{ key: Set<string> | null; positions: Map<string, NodePosition> }>(() => {
    const kept = topology && visible ? topologyLayouts.peek(topology, visible) : undefined;
    return kept === undefined ? { key: null, positions: new Map() } : { key, positions: toMap(kept) };
  });
  const [running, setRunning] = useState(false);
  const ticket = useRef(0);
  useEffect(() => {
    if (key === null || topology === null || visible === null || key === shown.key) return;
    const mine = ++ticket.current;
    const kept = topologyLayouts.peek(topology, visible);
    if (kept !== undefined) {
      setShown({ key, positions: toMap(kept) });
      setRunning(false);
      return;
    }
    setRunning(true);
    topologyLayouts.layout(topology, visible).then(
      (list) => {
        if (mine !== ticket.current) return;
        setShown({ key, positions: toMap(list) });
        setRunning(false);
      },
      () => {
        // a failed layout keeps the previous positions
        if (mine === ticket.current) setRunning(false);
      },
    );
    // Watching the shown key also corrects a result that landed for a set no longer visible
    // (the set changed back to the shown one while that layout ran); after a result of its own
    // this run ends at the check above.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the topology and the visible set
  }, [key, shown.key]);
  // whether the positions are those of the visible set (a graph with no visible node has none)
  const current = key !== null && shown.key === key;
  return { positions: shown.positions, running, current };
}

function Header({ description, actions }: { description: string; actions?: React.ReactNode }) {
  return <ViewHeader title={tr('Topologie', 'Topology')} description={description} actions={actions} />;
}

export function TopologyView() {
  const seq = useAppStore((s) => s.snapshot?.seq ?? null);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const theme = useAppStore((s) => s.theme);
  const topology = useTopologyStore((s) => s.topology);
  const loadState = useTopologyStore((s) => s.loadState);
  const error = useTopologyStore((s) => s.error);
  const collapsedHubs = useTopologyStore((s) => s.collapsedHubs);
  const categoryFilter = useTopologyStore((s) => s.categoryFilter);
  const showEmptyPorts = useTopologyStore((s) => s.showEmptyPorts);
  const query = useTopologyStore((s) => s.query);
  const { load, toggleHub, setCategoryFilter, setShowEmptyPorts, setQuery } = useTopologyStore.getState();
  const hubs = usePowerStore((s) => s.hubs);
  const ensurePower = usePowerStore((s) => s.ensure);

  useEffect(() => {
    void useTopologyStore.getState().load();
    ensurePower(seq);
  }, [seq, ensurePower]);

  const visible = useMemo(
    () => (topology ? visibleNodeIds(topology, collapsedHubs, showEmptyPorts) : null),
    [topology, collapsedHubs, showEmptyPorts],
  );
  const { positions, running, current } = useLayout(topology, visible);
  const budgets = useMemo(() => budgetByHub(hubs), [hubs]);
  const categories = useMemo(() => categoriesOf(topology), [topology]);

  // Node objects are kept while their inputs stay, so the graph component only re-processes
  // nodes that changed. Highlighting and selection are drawn by the device boxes themselves.
  const nodeCache = useRef(new Map<string, { node: Node; key: string }>());
  const allNodes = useMemo<Node[]>(() => {
    if (!topology) return [];
    const cache = nodeCache.current;
    const next = new Map<string, { node: Node; key: string }>();
    const out: Node[] = [];
    for (const n of topology.nodes) {
      const p = positions.get(n.id);
      if (!p) continue;
      const collapsed = n.kind === 'hub' && collapsedHubs.has(n.id);
      const budget = n.kind === 'hub' ? (budgets.get(n.instanceId) ?? null) : null;
      const key = `${p.x},${p.y},${collapsed},${budget}`;
      const cached = cache.get(n.id);
      if (cached && cached.key === key && (cached.node.data as unknown as { source: unknown }).source === n) {
        next.set(n.id, cached);
        out.push(cached.node);
        continue;
      }
      const data: FlowData<typeof n> = { ...n, collapsed, budget, source: n };
      const node: Node = {
        id: n.id,
        type: n.kind,
        position: { x: p.x, y: p.y },
        width: p.width,
        height: p.height,
        handles: NODE_HANDLES[n.kind],
        draggable: false,
        data,
      };
      next.set(n.id, { node, key });
      out.push(node);
    }
    nodeCache.current = next;
    return out;
  }, [topology, positions, collapsedHubs, budgets]);

  const drawnBoxes = useMemo(
    () =>
      new Map(
        allNodes.map((n) => [n.id, { id: n.id, x: n.position.x, y: n.position.y, width: n.width ?? 0, height: n.height ?? 0 }]),
      ),
    [allNodes],
  );

  // Too small to read, the connectors, devices and edges are sketched in a few paths; the
  // hubs and controllers stay nodes, to be folded and clicked.
  const [plain, setPlain] = useState(true);
  const nodes = useMemo(
    () => (plain ? allNodes.filter((n) => !isSketched((n.data as { source: TopoNode }).source)) : allNodes),
    [plain, allNodes],
  );

  // eslint-disable-next-line react-hooks/exhaustive-deps -- the colour comes from the style sheet, whose variables the theme switches
  const edgeColor = useMemo(() => themeColor('--color-border-strong', '#343c48'), [theme]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- as above
  const borderColor = useMemo(() => themeColor('--color-border', '#262c35'), [theme]);
  const edges = useMemo<Edge[]>(() => {
    if (!topology || !visible || plain) return [];
    return topology.edges
      .filter((e) => visible.has(e.source) && visible.has(e.target))
      .map((e) => ({ id: e.id, source: e.source, target: e.target, animated: false, style: { stroke: edgeColor } }));
  }, [topology, visible, edgeColor, plain]);

  // The graph is handed to the canvas once its first viewport is known (the canvas's size
  // and the layout): its first frame is already where it stays, not a frame at another zoom
  // before a fit. The fit button of the controls brings that viewport back.
  const flow = useRef<ReactFlowInstance | null>(null);
  const [start, setStart] = useState<Viewport | null>(null);
  // The canvas's size as its observer last saw it: reading it from the element while the page
  // is still being built up would force a layout of the whole page in the middle of a render.
  const canvasSize = useRef<CanvasSize | null>(null);
  const [sized, setSized] = useState(0);
  // what the canvas's observer needs of the latest render
  const latest = useRef({ topology, positions });
  useLayoutEffect(() => {
    latest.current = { topology, positions };
  }, [topology, positions]);
  const sizeWatch = useRef<ResizeObserver | null>(null);
  const canvasRef = useCallback((canvas: HTMLDivElement | null) => {
    sizeWatch.current?.disconnect();
    sizeWatch.current = null;
    if (!canvas) return;
    sizeWatch.current = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      const before = canvasSize.current;
      canvasSize.current = { width, height };
      setSized((n) => n + 1);
      // The detail pane opening beside the canvas narrows it: the selected device, in sight
      // before, is kept in sight.
      const selected = useAppStore.getState().selectedDeviceId;
      const { topology: t, positions: at } = latest.current;
      if (!before || !flow.current || selected === null || !t) return;
      const device = t.nodes.find((n) => n.kind === 'device' && n.stableId === selected);
      const box = device && at.get(device.id);
      const next = box && keptInView(flow.current.getViewport(), before, { width, height }, box);
      if (next) void flow.current.setViewport(next);
    });
    sizeWatch.current.observe(canvas);
  }, []);
  useLayoutEffect(() => {
    const size = canvasSize.current;
    if (start !== null || !topology || !size || size.width === 0 || (positions.size === 0 && !current)) return;
    const viewport = viewportFor(topology, positions, size);
    setPlain(isPlainZoom(viewport.zoom));
    setStart(viewport);
  }, [start, topology, positions, current, sized]);
  const fit = useCallback(() => {
    const size = canvasSize.current;
    if (!flow.current || !topology || !size || size.width === 0) return;
    void flow.current.setViewport(viewportFor(topology, positions, size));
  }, [topology, positions]);
  const onInit = useCallback((instance: ReactFlowInstance) => {
    flow.current = instance;
  }, []);

  // a device sketched too small for a node of its own is still selected by a click on its box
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
    [plain, topology, positions, selectDevice],
  );

  const onNodeClick = useCallback<NodeMouseHandler>(
    (_, node) => {
      if (node.type === 'hub') toggleHub(node.id);
      else if (node.type === 'device') selectDevice((node.data as { stableId: string }).stableId);
    },
    [toggleHub, selectDevice],
  );

  const description = tr(
    'Physische Konnektoren statt logischer Ports — USB-3-Doppelports sind zusammengelegt',
    'Physical connectors instead of logical ports — USB 3 port pairs are merged',
  );
  const shortDescription = tr('Controller, Hubs und physische Konnektoren', 'Controllers, hubs and physical connectors');

  if (!topology) {
    return (
      <section data-view="topology" aria-label={tr('Topologie', 'Topology')}>
        <Header description={shortDescription} />
        {loadState === 'error' ? (
          <EmptyState
            tone="error"
            title={tr('Topologie konnte nicht gelesen werden', 'Topology could not be read')}
            description={error ?? tr('Unbekannter Fehler.', 'Unknown error.')}
            action={
              <Button
                size="sm"
                title={tr(
                  'Liest den Baum aus Controllern, Hubs und Ports neu ein',
                  'Rescans the tree of controllers, hubs and ports',
                )}
                onClick={() => void load()}
              >
                {tr('Erneut versuchen', 'Try again')}
              </Button>
            }
          />
        ) : (
          <Skeleton className="h-[24rem]" />
        )}
      </section>
    );
  }

  const chip = (active: boolean) =>
    [
      'h-7 rounded-sm border px-2.5 text-xs',
      active ? 'border-primary bg-primary/10 text-primary' : 'border-border text-text-secondary hover:text-text-primary',
    ].join(' ');

  return (
    <section data-view="topology" aria-label={tr('Topologie', 'Topology')}>
      <Header
        description={description}
        actions={
          <>
            <ExportButton kind="topology" />
            <div className="w-[16rem]">
              <SearchField
                value={query}
                onValueChange={setQuery}
                label={tr('Geräte in der Topologie suchen', 'Search devices in the topology')}
                placeholder={tr('Gerätename…', 'Device name…')}
              />
            </div>
          </>
        }
      />
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <button
          type="button"
          aria-pressed={categoryFilter === null}
          className={chip(categoryFilter === null)}
          title={tr('Keine Einschränkung nach Geräteart', 'No restriction by device type')}
          onClick={() => setCategoryFilter(null)}
        >
          {tr('Alle', 'All')}
        </button>
        {categories.map((c) => (
          <button
            key={c}
            type="button"
            data-category={c}
            aria-pressed={categoryFilter === c}
            className={chip(categoryFilter === c)}
            title={tr(
              'Hebt Geräte dieser Art hervor; ein zweiter Klick nimmt es zurück',
              'Highlights devices of this type; a second click clears it',
            )}
            onClick={() => setCategoryFilter(categoryFilter === c ? null : c)}
          >
            {categoryLabel(c)}
          </button>
        ))}
        <div className="ml-auto flex items-center gap-3">
          {topology.connectorsWithoutCompanionData > 0 && (
            <Badge
              variant="status"
              title={tr(
                `Für so viele Anschlüsse meldet ${platformName()} nicht, welcher USB-2- und welcher USB-3-Port zur selben Buchse gehören — sie stehen deshalb als einzelne Ports im Diagramm.`,
                `For this many connectors, ${platformName()} does not report which USB 2 and which USB 3 port belong to the same socket — they are therefore shown as individual ports in the diagram.`,
              )}
            >
              {tr(
                `${topology.connectorsWithoutCompanionData} ohne Companion-Daten`,
                `${topology.connectorsWithoutCompanionData} without companion data`,
              )}
            </Badge>
          )}
          <label
            className="flex items-center gap-1.5 text-xs text-text-secondary"
            title={tr('Auch Konnektoren ohne angestecktes Gerät zeichnen', 'Also draw connectors without a device attached')}
          >
            <input type="checkbox" checked={showEmptyPorts} onChange={(e) => setShowEmptyPorts(e.target.checked)} />
            {tr('Leere Ports zeigen', 'Show empty ports')}
          </label>
        </div>
      </div>
      <div
        ref={canvasRef}
        data-testid="topology-canvas"
        data-drawn={allNodes.length}
        aria-busy={running}
        className="relative overflow-hidden rounded-md border border-border bg-surface"
        style={{ height: '70vh', minHeight: 420 }}
      >
        <TopologyList topology={topology} />
        {running && (
          <div
            role="status"
            className="pointer-events-none absolute left-1/2 top-3 z-10 flex -translate-x-1/2 items-center gap-2 rounded-md border border-border bg-surface-elevated px-3 py-1.5 text-xs text-text-secondary shadow-1"
          >
            <LoaderCircle size={14} aria-hidden="true" className="animate-spin motion-reduce:animate-none" />
            {tr('Topologie wird angeordnet …', 'Arranging the topology …')}
          </div>
        )}
        {start !== null && (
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
              {/* The fit button is the view's own: the graph's fit would see only the nodes it is
                handed, not the boxes of the sketch. */}
              <Controls showInteractive={false} showFitView={false}>
                <ControlButton
                  className="react-flow__controls-fitview"
                  onClick={() => void fit()}
                  title={tr('Ganzen Graphen zeigen', 'Fit View')}
                  aria-label={tr('Ganzen Graphen zeigen', 'Fit View')}
                >
                  <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 30" aria-hidden="true">
                    <path d="M3.692 4.63c0-.53.4-.938.939-.938h5.215V0H4.708C2.13 0 0 2.054 0 4.63v5.216h3.692V4.631zM27.354 0h-5.2v3.692h5.17c.53 0 .984.4.984.939v5.215H32V4.631A4.624 4.624 0 0027.354 0zm.954 24.83c0 .532-.4.94-.939.94h-5.215v3.768h5.215c2.577 0 4.631-2.13 4.631-4.707v-5.139h-3.692v5.139zm-23.677.94c-.531 0-.939-.4-.939-.94v-5.138H0v5.139c0 2.577 2.13 4.707 4.708 4.707h5.138V25.77H4.631z" />
                  </svg>
                </ControlButton>
              </Controls>
              <DetailWatch startZoom={start.zoom} onPlain={setPlain} />
              {plain && visible && <GraphSketch topology={topology} visible={visible} positions={positions} />}
              {allNodes.length > 30 && (
                <OverviewMap
                  positions={drawnBoxes}
                  bgColor={themeColor('--color-surface-elevated', '#1a1e25')}
                  minZoom={MIN_ZOOM}
                  maxZoom={MAX_ZOOM}
                />
              )}
            </ReactFlow>
          </PlainContext.Provider>
        )}
      </div>
    </section>
  );
}
