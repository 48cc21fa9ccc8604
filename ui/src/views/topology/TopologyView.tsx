import { useEffect, useMemo, useState } from 'react';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { budgetByHub, usePowerStore } from '../../stores/powerStore';
import { SearchField, ViewHeader } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { ArrangingNote } from './ArrangingNote';
import { categoriesOf, visibleNodeIds } from './graph';
import { isSketched } from './sketch';
import { TopologyGraph } from './TopologyGraph';
import { TopologyList } from './TopologyList';
import { TopologyToolbar } from './TopologyToolbar';
import { TopologyUnavailable } from './TopologyUnavailable';
import { useTopologyStore } from './topologyStore';
import { useCanvasViewport } from './useCanvasViewport';
import { useFlowEdges } from './useFlowEdges';
import { useFlowNodes } from './useFlowNodes';
import { useGraphClicks } from './useGraphClicks';
import { useLayout } from './useLayout';
import type { TopoNode } from '../../shell/wire.gen';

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
  const allNodes = useFlowNodes(topology, positions, collapsedHubs, budgets);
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
  const edges = useFlowEdges(topology, visible, plain, theme);
  const { flow, start, canvasRef, fit, onInit } = useCanvasViewport(topology, positions, current, setPlain);

  const { onPaneClick, onNodeClick } = useGraphClicks({ plain, topology, positions, flow, selectDevice, toggleHub });

  if (!topology) {
    return (
      <section data-view="topology" aria-label={tr('Topologie', 'Topology')}>
        <Header description={tr('Controller, Hubs und physische Konnektoren', 'Controllers, hubs and physical connectors')} />
        <TopologyUnavailable failed={loadState === 'error'} error={error} onRetry={() => void load()} />
      </section>
    );
  }

  return (
    <section data-view="topology" aria-label={tr('Topologie', 'Topology')}>
      <Header
        description={tr(
          'Physische Konnektoren statt logischer Ports — USB-3-Doppelports sind zusammengelegt',
          'Physical connectors instead of logical ports — USB 3 port pairs are merged',
        )}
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
      <TopologyToolbar
        topology={topology}
        categories={categories}
        categoryFilter={categoryFilter}
        setCategoryFilter={setCategoryFilter}
        showEmptyPorts={showEmptyPorts}
        setShowEmptyPorts={setShowEmptyPorts}
      />
      <div
        ref={canvasRef}
        data-testid="topology-canvas"
        data-drawn={allNodes.length}
        aria-busy={running}
        className="relative overflow-hidden rounded-md border border-border bg-surface"
        style={{ height: '70vh', minHeight: 420 }}
      >
        <TopologyList topology={topology} />
        {running && <ArrangingNote />}
        {start !== null && (
          <TopologyGraph
            topology={topology}
            visible={visible}
            positions={positions}
            nodes={nodes}
            edges={edges}
            drawnBoxes={drawnBoxes}
            start={start}
            plain={plain}
            onPlain={setPlain}
            theme={theme}
            fit={fit}
            onInit={onInit}
            onNodeClick={onNodeClick}
            onPaneClick={onPaneClick}
          />
        )}
      </div>
    </section>
  );
}
