import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Background, BackgroundVariant, Controls, MiniMap, ReactFlow, type Edge, type Node, type NodeMouseHandler } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import ELK from 'elkjs/lib/elk.bundled.js';
import { platformName } from '../../shell/platform';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { budgetByHub, usePowerStore } from '../../stores/powerStore';
import { themeColor } from '../traffic';
import { categoryLabel } from '../../widgets/format';
import { Badge, Button, EmptyState, ExportButton, SearchField, Skeleton, ViewHeader } from '../../widgets/widgets';
import { categoriesOf, ELK_LAYOUT_OPTIONS, layoutTopology, visibleNodeIds, type NodePosition, type PhysicalTopology } from './graph';
import { NODE_TYPES, type FlowData } from './nodes';
import { TopologyList } from './TopologyList';
import { useTopologyStore } from './topologyStore';

const elk = new ELK();

/**
 * The layout engine is compiled code that runs slowly until the browser has optimised it. A
 * small tree laid out once while the page is idle takes that cost away from the first real
 * layout of the view.
 */
function warmUpLayout(): void {
  const children: Array<{ id: string; width: number; height: number }> = [];
  const edges: Array<{ id: string; sources: string[]; targets: string[] }> = [];
  for (let i = 0; i < 80; i++) {
    children.push({ id: `n${i}`, width: 200, height: 60 });
    if (i > 0) edges.push({ id: `e${i}`, sources: [`n${Math.floor((i - 1) / 3)}`], targets: [`n${i}`] });
  }
  void elk.layout({ id: 'root', layoutOptions: ELK_LAYOUT_OPTIONS, children, edges }).catch(() => {});
}

if (typeof window !== 'undefined') {
  const idle = (window as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
  if (idle) idle(warmUpLayout, { timeout: 3000 });
  else window.setTimeout(warmUpLayout, 1000);
}

/** Positions of the latest layout of the visible set; an older run that ends later is dropped. */
function useLayout(topology: PhysicalTopology | null, visible: Set<string> | null): Map<string, NodePosition> {
  const [positions, setPositions] = useState<Map<string, NodePosition>>(new Map());
  const ticket = useRef(0);
  useEffect(() => {
    if (!topology || !visible) return;
    const mine = ++ticket.current;
    const started = performance.now();
    layoutTopology(elk, topology, visible).then(
      (list) => {
        if (mine !== ticket.current) return;
        // each applied layout is on the performance timeline, for profiling and the benchmark
        performance.measure('kalvera:topology-layout', { start: started });
        setPositions(new Map(list.map((p) => [p.id, p])));
      },
      () => {
        // a failed layout keeps the previous positions
      },
    );
  }, [topology, visible]);
  return positions;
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
  const positions = useLayout(topology, visible);
  const budgets = useMemo(() => budgetByHub(hubs), [hubs]);
  const categories = useMemo(() => categoriesOf(topology), [topology]);

  // Node objects are kept while their inputs stay, so the graph component only re-processes
  // nodes that changed. Highlighting and selection are drawn by the device boxes themselves.
  const nodeCache = useRef(new Map<string, { node: Node; key: string }>());
  const nodes = useMemo<Node[]>(() => {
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
        draggable: false,
        data,
      };
      next.set(n.id, { node, key });
      out.push(node);
    }
    nodeCache.current = next;
    return out;
  }, [topology, positions, collapsedHubs, budgets]);

  const edgeColor = useMemo(() => themeColor('--color-border-strong', '#343c48'), [theme]);
  const edges = useMemo<Edge[]>(() => {
    if (!topology || !visible) return [];
    return topology.edges
      .filter((e) => visible.has(e.source) && visible.has(e.target))
      .map((e) => ({ id: e.id, source: e.source, target: e.target, animated: false, style: { stroke: edgeColor } }));
  }, [topology, visible, edgeColor]);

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
                title={tr('Liest den Baum aus Controllern, Hubs und Ports neu ein', 'Rescans the tree of controllers, hubs and ports')}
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
        data-testid="topology-canvas"
        data-drawn={nodes.length}
        className="relative overflow-hidden rounded-md border border-border bg-surface"
        style={{ height: '70vh', minHeight: 420 }}
      >
        <TopologyList topology={topology} />
        <ReactFlow
          nodes={nodes}
          edges={edges}
          nodeTypes={NODE_TYPES}
          onNodeClick={onNodeClick}
          nodesDraggable={false}
          nodesConnectable={false}
          elementsSelectable={false}
          fitView
          minZoom={0.1}
          maxZoom={2}
          forceColorMode={theme}
          proOptions={{ hideAttribution: true }}
        >
          <Background variant={BackgroundVariant.Dots} gap={24} color={themeColor('--color-border', '#262c35')} />
          <Controls showInteractive={false} />
          {nodes.length > 30 && <MiniMap pannable zoomable bgColor={themeColor('--color-surface-elevated', '#1a1e25')} />}
        </ReactFlow>
      </div>
    </section>
  );
}
