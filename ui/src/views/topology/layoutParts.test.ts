import { deviceNode } from './testing/nodes';
import { describe, expect, it } from 'vitest';
import { visibleNodeIds, type NodePosition } from './graph';
import { createLayoutCache, type LayoutEngine, type LayoutGraph } from './layoutCache';
import { planParts, topologyLayouter } from './layoutParts';
import type { PhysicalTopology, TopoEdge, TopoNode } from '../../shell/wire.gen';

/** A bus: `hubs` hubs behind devices in root ports, each with `ports` devices. */
function machine(buses: Array<{ hubs: number; ports: number }>): PhysicalTopology {
  const nodes: TopoNode[] = [];
  const edges: TopoEdge[] = [];
  let e = 0;
  const link = (source: string, target: string) => edges.push({ id: `e${e++}`, source, target, kind: 'port', speed: null });
  const hub = (id: string, root: boolean): TopoNode => ({
    kind: 'hub',
    id,
    instanceId: id,
    hubKind: root ? 'rootHub' : 'external',
    portCount: 2,
    depth: 0,
    isBusPowered: null,
    connectorCount: 4,
    occupiedCount: 4,
    deviceCount: 4,
  });
  const connector = (id: string): TopoNode => ({
    kind: 'connector',
    id,
    portKey: { controllerId: 'c1', portChain: [1] },
    portNumbers: [1],
    aliases: [],
    isUserConnectable: null,
    status: 'noDeviceConnected',
    isTypeC: null,
    isOccupied: true,
    companionDataAvailable: true,
  });
  const device = (id: string): TopoNode => deviceNode(id, id, 'storage');

  buses.forEach(({ hubs, ports }, b) => {
    const c = `c${b}`;
    nodes.push(
      { kind: 'controller', id: c, controllerId: c, name: c, service: 'XHCI', isXhci: true, deviceCount: 0 },
      hub(`${c}.root`, true),
    );
    link(c, `${c}.root`);
    for (let h = 0; h < hubs; h++) {
      const at = `${c}.p${h}`;
      nodes.push(connector(at), device(`${at}.d`), hub(`${at}.hub`, false));
      link(`${c}.root`, at);
      link(at, `${at}.d`);
      link(`${at}.d`, `${at}.hub`);
      for (let p = 0; p < ports; p++) {
        const port = `${at}.hub.p${p}`;
        nodes.push(connector(port), device(`${port}.d`));
        link(`${at}.hub`, port);
        link(port, `${port}.d`);
      }
    }
  });
  return { nodes, edges, connectorsWithoutCompanionData: 0 };
}

/** Stacks a part's nodes from top to bottom by their order, each layer by its depth; counts runs. */
function engine() {
  const shapes: string[] = [];
  const e: LayoutEngine & { runs: number; shapes: string[] } = {
    runs: 0,
    shapes,
    layout(graph: LayoutGraph) {
      e.runs += 1;
      shapes.push(graph.children.map((c) => `${c.width}x${c.height}`).join(','));
      let y = 0;
      return Promise.resolve({
        children: graph.children.map((c) => {
          const at = { ...c, x: 0, y };
          y += c.height + 24;
          return at;
        }),
      });
    },
  };
  return e;
}

const byId = (list: NodePosition[]) => new Map(list.map((p) => [p.id, p]));
const boundsOf = (list: NodePosition[]) => ({
  top: Math.min(...list.map((p) => p.y)),
  bottom: Math.max(...list.map((p) => p.y + p.height)),
});

describe('layout in parts', () => {
  it('lays out each shape of part once and puts every visible node in the layer of its depth', async () => {
    const t = machine([{ hubs: 3, ports: 4 }]);
    const eng = engine();
    const layouts = topologyLayouter(createLayoutCache(() => eng, { capacity: 64 }));
    const positions = await layouts.layout(t, visibleNodeIds(t, new Set(), false));
    expect(positions).toHaveLength(t.nodes.length);
    // three hubs of the same shape share one layout; the bus down to its hubs is a second
    expect(eng.runs).toBe(2);
    const at = byId(positions);
    // one column per depth, left to right
    expect(new Set(['c0.p0', 'c0.p1', 'c0.p2'].map((id) => at.get(id)!.x)).size).toBe(1);
    expect(at.get('c0.p0.hub.p3.d')!.x).toBe(at.get('c0.p2.hub.p0.d')!.x);
    expect(at.get('c0')!.x).toBeLessThan(at.get('c0.root')!.x);
    expect(at.get('c0.p0.d')!.x).toBeLessThan(at.get('c0.p0.hub')!.x);
    // no two boxes of the same column overlap
    const columns = new Map<number, NodePosition[]>();
    for (const p of positions) columns.set(p.x, [...(columns.get(p.x) ?? []), p]);
    for (const column of columns.values()) {
      const sorted = [...column].sort((a, b) => a.y - b.y);
      for (let i = 1; i < sorted.length; i++) expect(sorted[i].y).toBeGreaterThanOrEqual(sorted[i - 1].y + sorted[i - 1].height);
    }
  });

  it('folding a hub lays out only the parts above it; unfolding lays out nothing and restores every position', async () => {
    const t = machine([
      { hubs: 3, ports: 4 },
      { hubs: 2, ports: 3 },
    ]);
    const eng = engine();
    const layouts = topologyLayouter(createLayoutCache(() => eng, { capacity: 64 }));
    const open = await layouts.layout(t, visibleNodeIds(t, new Set(), false));
    const before = eng.runs;

    const folded = visibleNodeIds(t, new Set(['c0.p1.hub']), false);
    const positions = await layouts.layout(t, folded);
    // the folded hub is one box alone (no engine); only its bus's top part changed shape
    expect(eng.runs - before).toBe(1);
    expect(positions.map((p) => p.id).sort()).toEqual([...folded].sort());
    // the branches beside it keep their layout: same place relative to their hub
    const [a, b] = [byId(open), byId(positions)];
    for (const id of ['c0.p2.hub.p0.d', 'c0.p2.hub.p3.d'])
      expect(b.get(id)!.y - b.get('c0.p2.hub')!.y).toBe(a.get(id)!.y - a.get('c0.p2.hub')!.y);
    // the other bus keeps its layout
    expect(b.get('c1.p1.hub.p2.d')!.y - b.get('c1')!.y).toBe(a.get('c1.p1.hub.p2.d')!.y - a.get('c1')!.y);

    const runs = eng.runs;
    expect(layouts.peek(t, visibleNodeIds(t, new Set(), false))).toEqual(open);
    expect(await layouts.layout(t, visibleNodeIds(t, new Set(), false))).toEqual(open);
    expect(eng.runs).toBe(runs);
  });

  it.each([
    // three buses of a machine: all in one row, as the engine puts three trees of one graph
    [
      'three alike',
      [
        { hubs: 3, ports: 4 },
        { hubs: 3, ports: 4 },
        { hubs: 3, ports: 4 },
      ],
      [[0, 1, 2]],
    ],
    // the first bus is the smallest: it still comes first; a row holds up to 1.6 times the
    // square root of the buses' area (here two buses), the next one starts a row below
    [
      'in topology order',
      [
        { hubs: 1, ports: 1 },
        { hubs: 3, ports: 4 },
        { hubs: 2, ports: 2 },
      ],
      [[0, 1], [2]],
    ],
    [
      'many small ones wrap into rows',
      Array.from({ length: 9 }, () => ({ hubs: 1, ports: 1 })),
      [[0, 1], [2, 3], [4, 5], [6, 7], [8]],
    ],
  ])('puts the buses side by side in rows: %s', async (_, buses, rows) => {
    const t = machine(buses);
    const layouts = topologyLayouter(createLayoutCache(() => engine(), { capacity: 64 }));
    const positions = await layouts.layout(t, visibleNodeIds(t, new Set(), false));
    const bus = (c: number) => {
      const own = positions.filter((p) => p.id === `c${c}` || p.id.startsWith(`c${c}.`));
      return {
        left: Math.min(...own.map((p) => p.x)),
        right: Math.max(...own.map((p) => p.x + p.width)),
        ...boundsOf(own),
      };
    };
    rows.forEach((row, r) => {
      for (let i = 1; i < row.length; i++) {
        // beside the one before, sharing its top
        expect(bus(row[i]).left).toBeGreaterThan(bus(row[i - 1]).right);
        expect(bus(row[i]).top).toBe(bus(row[0]).top);
      }
      // below every bus of the row above
      if (r > 0) for (const above of rows[r - 1]) expect(bus(row[0]).top).toBeGreaterThan(bus(above).bottom);
      expect(bus(row[0]).left).toBe(0);
    });
  });

  it('lays out a set asked for again while its layout runs once (the view opened while the page laid out ahead)', async () => {
    const t = machine([
      { hubs: 3, ports: 4 },
      { hubs: 2, ports: 3 },
    ]);
    const eng = engine();
    const laidOut: number[] = [];
    const layouts = topologyLayouter(
      createLayoutCache(() => eng, { capacity: 64 }),
      { onLaidOut: (at) => laidOut.push(at) },
    );
    // the same visible set worked out twice, as the page and the view each do
    const ahead = layouts.layout(t, visibleNodeIds(t, new Set(), false));
    const view = layouts.layout(t, visibleNodeIds(t, new Set(), false));
    expect(await view).toEqual(await ahead);
    expect(laidOut).toHaveLength(1);
  });

  it('lays out a graph that is not a tree whole', async () => {
    const t = machine([{ hubs: 1, ports: 2 }]);
    // a device reached from two connectors
    t.edges.push({ id: 'extra', source: 'c0.p0.hub.p0', target: 'c0.p0.hub.p1.d', kind: 'port', speed: null });
    const visible = visibleNodeIds(t, new Set(), false);
    expect(planParts(t, visible)).toBeNull();
    const eng = engine();
    const positions = await topologyLayouter(createLayoutCache(() => eng)).layout(t, visible);
    expect(eng.runs).toBe(1);
    expect(eng.shapes[0].split(',')).toHaveLength(t.nodes.length);
    expect(positions).toHaveLength(t.nodes.length);
  });
});

describe('layout in parts after a change of devices', () => {
  it('places a device that took the port of another, of the same shape, under its own name', async () => {
    const t = machine([{ hubs: 2, ports: 3 }]);
    const layouts = topologyLayouter(createLayoutCache(() => engine(), { capacity: 64 }));
    await layouts.layout(t, visibleNodeIds(t, new Set(), false));
    const swapped: PhysicalTopology = {
      ...t,
      nodes: t.nodes.map((n) => (n.id === 'c0.p1.hub.p2.d' ? { ...n, id: 'other' } : n)),
      edges: t.edges.map((e) => (e.target === 'c0.p1.hub.p2.d' ? { ...e, target: 'other' } : e)),
    };
    const visible = visibleNodeIds(swapped, new Set(), false);
    const kept = layouts.peek(swapped, visible);
    expect(kept?.map((p) => p.id).sort()).toEqual([...visible].sort());
  });
});
