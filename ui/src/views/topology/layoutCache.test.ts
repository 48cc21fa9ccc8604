import { deviceNode } from './testing/nodes';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import { layOutCurrentTopology } from './ahead';
import { elkGraph, visibleNodeIds } from './graph';
import { createLayoutCache, graphKey, type LayoutEngine, type LayoutGraph } from './layoutCache';
import { topologyLayouter } from './layoutParts';
import { resetTopologyStoreForTests, useTopologyStore } from './topologyStore';
import type { PhysicalTopology, TopoNode } from '../../shell/wire.gen';

const ctrl: TopoNode = {
  kind: 'controller',
  id: 'c1',
  controllerId: 'c1',
  name: 'XHC',
  service: 'AppleUSBXHCI',
  isXhci: true,
  deviceCount: 1,
};
const hub: TopoNode = {
  kind: 'hub',
  id: 'h1',
  instanceId: 'root',
  hubKind: 'rootHub',
  portCount: 2,
  depth: 0,
  isBusPowered: null,
  connectorCount: 1,
  occupiedCount: 1,
  deviceCount: 1,
};
const port: TopoNode = {
  kind: 'connector',
  id: 'p1',
  portKey: { controllerId: 'c1', portChain: [1] },
  portNumbers: [1],
  aliases: [],
  isUserConnectable: null,
  status: 'noDeviceConnected',
  isTypeC: null,
  isOccupied: true,
  companionDataAvailable: true,
};
const dev = (name: string): TopoNode => deviceNode('d1', name, 'storage');
const topology = (device: TopoNode): PhysicalTopology => ({
  nodes: [ctrl, hub, port, device],
  edges: [
    { id: 'e1', source: 'c1', target: 'h1', kind: 'port', speed: null },
    { id: 'e2', source: 'h1', target: 'p1', kind: 'port', speed: null },
    { id: 'e3', source: 'p1', target: 'd1', kind: 'port', speed: null },
  ],
  connectorsWithoutCompanionData: 0,
});
const all = (t: PhysicalTopology) => new Set(t.nodes.map((n) => n.id));

/** An engine that places every node in a row and counts its runs; `hold` keeps answers back. */
function countingEngine({ hold = false } = {}) {
  const waiting: Array<() => void> = [];
  let fail = false;
  const engine = {
    runs: 0,
    failNext: () => (fail = true),
    release: () => waiting.splice(0).forEach((go) => go()),
    layout(graph: LayoutGraph) {
      engine.runs += 1;
      const failing = fail;
      fail = false;
      const answer = () =>
        failing
          ? Promise.reject(new Error('layout failed'))
          : Promise.resolve({ children: graph.children.map((c, i) => ({ ...c, x: i * 100, y: 0 })) });
      if (!hold) return answer();
      return new Promise((resolve, reject) => waiting.push(() => answer().then(resolve, reject)));
    },
  };
  return engine as typeof engine & LayoutEngine;
}

describe('graph key', () => {
  it.each([
    ['a device renamed', topology(dev('Stick A')), topology(dev('Stick B')), true],
    ['the same topology read again', topology(dev('Stick')), topology(dev('Stick')), true],
    [
      'a device more',
      topology(dev('Stick')),
      {
        ...topology(dev('Stick')),
        nodes: [...topology(dev('Stick')).nodes, { ...dev('X'), id: 'd2' }],
        edges: [...topology(dev('Stick')).edges, { id: 'e4', source: 'p1', target: 'd2', kind: 'port', speed: null }],
      },
      false,
    ],
    [
      'an edge moved',
      topology(dev('Stick')),
      {
        ...topology(dev('Stick')),
        edges: [...topology(dev('Stick')).edges.slice(0, 2), { id: 'e3', source: 'h1', target: 'd1', kind: 'port', speed: null }],
      },
      false,
    ],
  ])('%s: same shape is %s', (_, a, b, same) => {
    expect(graphKey(elkGraph(a, all(a))) === graphKey(elkGraph(b, all(b)))).toBe(same);
  });

  it('differs when the visible set differs', () => {
    const t = topology(dev('Stick'));
    expect(graphKey(elkGraph(t, all(t)))).not.toBe(graphKey(elkGraph(t, new Set(['c1', 'h1']))));
  });
});

describe('layout cache', () => {
  const graphOf = (t: PhysicalTopology) => elkGraph(t, all(t));

  it('lays out a shape once: a revisit or a reload without change answers the kept positions', async () => {
    const engine = countingEngine();
    const runs: number[] = [];
    const cache = createLayoutCache(() => engine, { onRun: (at) => runs.push(at) });
    const first = graphOf(topology(dev('Stick')));
    const key = graphKey(first);
    expect(cache.peek(key)).toBeUndefined();
    const positions = await cache.layout(key, first);
    expect(positions.map((p) => p.id)).toEqual(['c1', 'h1', 'p1', 'd1']);
    expect(positions[3]).toEqual({ id: 'd1', x: 300, y: 0, width: 220, height: 60 });
    const again = graphOf(topology(dev('Stick renamed')));
    expect(cache.peek(graphKey(again))).toBe(positions);
    expect(await cache.layout(graphKey(again), again)).toBe(positions);
    expect(engine.runs).toBe(1);
    expect(runs).toHaveLength(1);
  });

  it('lays out again when the graph changed, and shares a layout that is still running', async () => {
    const engine = countingEngine({ hold: true });
    const cache = createLayoutCache(() => engine);
    const t = topology(dev('Stick'));
    const collapsed = elkGraph(t, new Set(['c1', 'h1']));
    const a = cache.layout(graphKey(collapsed), collapsed);
    const b = cache.layout(graphKey(collapsed), collapsed);
    const full = graphOf(t);
    const c = cache.layout(graphKey(full), full);
    // waitFor's own deadline is a second; a loaded machine gets several.
    await vi.waitFor(() => expect(engine.runs).toBe(2), { timeout: 10_000 });
    engine.release();
    expect(await a).toBe(await b);
    expect((await c).length).toBe(4);
  });

  it('keeps no failed layout: the next request runs the engine again', async () => {
    const engine = countingEngine();
    const cache = createLayoutCache(() => engine);
    const g = graphOf(topology(dev('Stick')));
    engine.failNext();
    await expect(cache.layout(graphKey(g), g)).rejects.toThrow('layout failed');
    expect(cache.peek(graphKey(g))).toBeUndefined();
    expect((await cache.layout(graphKey(g), g)).length).toBe(4);
    expect(engine.runs).toBe(2);
  });

  it('answers no positions for an empty graph without asking the engine', async () => {
    const engine = countingEngine();
    const cache = createLayoutCache(() => engine);
    const empty = elkGraph(topology(dev('Stick')), new Set());
    expect(await cache.layout(graphKey(empty), empty)).toEqual([]);
    expect(engine.runs).toBe(0);
  });

  it('forgets the least recently used shape beyond its capacity', async () => {
    const engine = countingEngine();
    const cache = createLayoutCache(() => engine, { capacity: 2 });
    const t = topology(dev('Stick'));
    const shapes = [new Set(['c1']), new Set(['c1', 'h1']), new Set(['c1', 'h1', 'p1'])].map((v) => elkGraph(t, v));
    await cache.layout(graphKey(shapes[0]), shapes[0]);
    await cache.layout(graphKey(shapes[1]), shapes[1]);
    cache.peek(graphKey(shapes[0]));
    await cache.layout(graphKey(shapes[2]), shapes[2]);
    expect(cache.peek(graphKey(shapes[0]))).toBeDefined();
    expect(cache.peek(graphKey(shapes[1]))).toBeUndefined();
    expect(cache.peek(graphKey(shapes[2]))).toBeDefined();
  });
});

describe('layout ahead of the view', () => {
  beforeEach(() => resetTopologyStoreForTests());

  /** The kept layout of what the view draws when it is opened with the store as it is. */
  const kept = (cache: ReturnType<typeof createLayoutCache>) => {
    const { topology, collapsedHubs, showEmptyPorts } = useTopologyStore.getState();
    return topologyLayouter(cache).peek(topology!, visibleNodeIds(topology!, collapsedHubs, showEmptyPorts));
  };

  it('reads the topology and keeps the layout the view then finds, without running the engine again', async () => {
    let reads = 0;
    scriptedBackend({ get_physical_topology: () => (reads++, topology(dev('Stick'))) });
    useTopologyStore.getState().toggleHub('h1');
    const engine = countingEngine();
    const cache = createLayoutCache(() => engine);
    expect(await layOutCurrentTopology(topologyLayouter(cache))).toBe(true);
    expect(reads).toBe(1);
    // the view reads the topology again on opening: the same shape, kept
    await useTopologyStore.getState().load();
    expect(kept(cache)?.map((p) => p.id)).toEqual(['c1', 'h1']);
    expect(engine.runs).toBe(1);
  });

  it('lays out the topology the page already holds without reading it again', async () => {
    let reads = 0;
    scriptedBackend({ get_physical_topology: () => (reads++, topology(dev('Stick'))) });
    await useTopologyStore.getState().load();
    const cache = createLayoutCache(() => countingEngine());
    expect(await layOutCurrentTopology(topologyLayouter(cache))).toBe(true);
    expect(reads).toBe(1);
    expect(kept(cache)).toHaveLength(4);
  });

  it.each([
    ['the topology cannot be read', () => Promise.reject('Kein Snapshot.'), false],
    ['the layout fails', () => topology(dev('Stick')), true],
  ])('answers false and keeps nothing when %s', async (_, read, fails) => {
    scriptedBackend({ get_physical_topology: read });
    const engine = countingEngine();
    if (fails) engine.failNext();
    const cache = createLayoutCache(() => engine);
    expect(await layOutCurrentTopology(topologyLayouter(cache))).toBe(false);
    expect(engine.runs).toBe(fails ? 1 : 0);
    if (useTopologyStore.getState().topology) expect(kept(cache)).toBeUndefined();
  });
});
