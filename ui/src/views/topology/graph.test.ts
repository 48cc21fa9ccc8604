import ELK from 'elkjs/lib/elk.bundled.js';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import {
  budgetOutline,
  categoriesOf,
  connectorLabel,
  ELK_LAYOUT_OPTIONS,
  elkGraph,
  isDimmed,
  layoutTopology,
  nodeDescription,
  treeItems,
  visibleNodeIds,
} from './graph';
import { deviceNode } from './testing/nodes';
import type { ConnectorNode, PhysicalTopology, TopoNode } from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

const ctrl: TopoNode = {
  kind: 'controller',
  id: 'c1',
  controllerId: 'c1',
  name: 'XHC',
  service: 'AppleUSBXHCI',
  isXhci: true,
  deviceCount: 3,
};
const root: TopoNode = {
  kind: 'hub',
  id: 'h1',
  instanceId: 'IOUSB:root',
  hubKind: 'rootHub',
  portCount: 2,
  depth: 0,
  isBusPowered: null,
  connectorCount: 2,
  occupiedCount: 1,
  deviceCount: 3,
};
const port = (id: string, occupied: boolean, numbers = [1]): ConnectorNode => ({
  kind: 'connector',
  id,
  portKey: { controllerId: 'c1', portChain: numbers.slice(0, 1) },
  portNumbers: numbers,
  aliases: [],
  isUserConnectable: null,
  status: 'noDeviceConnected',
  isTypeC: null,
  isOccupied: occupied,
  companionDataAvailable: true,
});
const dev = deviceNode;
const inner: TopoNode = {
  kind: 'hub',
  id: 'h2',
  instanceId: 'IOUSB:inner',
  hubKind: 'usb20Hub',
  portCount: 2,
  depth: 0,
  isBusPowered: null,
  connectorCount: 1,
  occupiedCount: 1,
  deviceCount: 1,
};
const orphan = dev('d9', 'Orphan', 'audio');

/** controller → root hub → p1 (hub device → inner hub → p3 → stick) and p2 (free). */
const topo: PhysicalTopology = {
  nodes: [
    ctrl,
    root,
    port('p1', true),
    port('p2', false, [2]),
    dev('d1', 'Dock', 'hub'),
    inner,
    port('p3', true),
    dev('d2', 'Ultra Stick', 'storage'),
    orphan,
  ],
  edges: [
    ['c1', 'h1'],
    ['h1', 'p1'],
    ['h1', 'p2'],
    ['p1', 'd1'],
    ['d1', 'h2'],
    ['h2', 'p3'],
    ['p3', 'd2'],
  ].map(([source, target]) => ({ id: `${source}-${target}`, source, target, kind: 'port', speed: null })),
  connectorsWithoutCompanionData: 0,
};

const sorted = (s: Set<string>) => [...s].sort();

describe('visible nodes', () => {
  it('draws what a controller reaches, without empty connectors unless asked, and never orphans', () => {
    expect(sorted(visibleNodeIds(topo, new Set(), false))).toEqual(['c1', 'd1', 'd2', 'h1', 'h2', 'p1', 'p3']);
    expect(visibleNodeIds(topo, new Set(), true).has('p2')).toBe(true);
    expect(visibleNodeIds(topo, new Set(), true).has('d9')).toBe(false);
  });

  it('keeps a collapsed hub and hides everything below it', () => {
    expect(sorted(visibleNodeIds(topo, new Set(['h1']), true))).toEqual(['c1', 'h1']);
    expect(sorted(visibleNodeIds(topo, new Set(['h2']), false))).toEqual(['c1', 'd1', 'h1', 'h2', 'p1']);
  });

  it('ignores collapsed ids of hubs that no longer exist and of nodes that are not hubs', () => {
    expect(visibleNodeIds(topo, new Set(['gone', 'p1']), false).size).toBe(7);
  });

  it('draws nothing for a topology without controllers', () => {
    expect(visibleNodeIds({ ...topo, nodes: topo.nodes.filter((n) => n.kind !== 'controller') }, new Set(), true).size).toBe(0);
  });
});

describe('layout', () => {
  it('hands only visible nodes and the edges between them to the layout, with the fixed options and boxes', () => {
    const graph = elkGraph(topo, visibleNodeIds(topo, new Set(['h2']), false));
    expect(graph.layoutOptions).toEqual(ELK_LAYOUT_OPTIONS);
    expect(graph.children.map((c) => c.id)).toEqual(['c1', 'h1', 'p1', 'd1', 'h2']);
    expect(graph.children[0]).toEqual({ id: 'c1', width: 230, height: 64 });
    expect(graph.children[2]).toEqual({ id: 'p1', width: 120, height: 44 });
    expect(graph.edges.map((e) => e.id)).toEqual(['c1-h1', 'h1-p1', 'p1-d1', 'd1-h2']);
  });

  it('lays the graph out from left to right with elkjs', async () => {
    const positions = await layoutTopology(new ELK(), topo, visibleNodeIds(topo, new Set(), false));
    const x = Object.fromEntries(positions.map((p) => [p.id, p.x]));
    expect(positions).toHaveLength(7);
    expect(x.c1).toBeLessThan(x.h1);
    expect(x.h1).toBeLessThan(x.p1);
    expect(x.p3).toBeLessThan(x.d2);
    expect(positions.find((p) => p.id === 'd2')).toMatchObject({ width: 220, height: 60 });
  });

  it('answers an empty list for nothing visible without asking the layout', async () => {
    const never = { layout: () => Promise.reject(new Error('must not run')) };
    expect(await layoutTopology(never, topo, new Set())).toEqual([]);
  });
});

describe('highlighting', () => {
  it.each([
    [null, '', false],
    [null, '   ', false],
    [null, 'STICK', false],
    [null, 'dock', true],
    ['storage', '', false],
    ['audio', '', true],
    ['storage', 'ultra', false],
    ['storage', 'mouse', true],
  ] as const)('category %s and search "%s" dim the stick: %s', (category, query, dimmed) => {
    expect(isDimmed(dev('d2', 'Ultra Stick', 'storage'), category, query)).toBe(dimmed);
  });

  it('never dims controllers, hubs or connectors', () => {
    for (const n of [ctrl, root, port('p1', true)]) expect(isDimmed(n, 'storage', 'zzz')).toBe(false);
  });

  it('offers each device category once, sorted by key, including hidden devices', () => {
    expect(categoriesOf(topo)).toEqual(['audio', 'hub', 'storage']);
    expect(categoriesOf(null)).toEqual([]);
  });
});

describe('budget outline', () => {
  it.each([
    [null, null, null],
    [89.6, null, null],
    [90, 'high', 'Budget zu 90 % ausgelastet — gerechnet aus deklarierten Werten, keine Messung'],
    [100, 'high', 'Budget zu 100 % ausgelastet — gerechnet aus deklarierten Werten, keine Messung'],
    [100.4, 'over', 'Budget zu 100 % ausgelastet — gerechnet aus deklarierten Werten, keine Messung'],
    [131.5, 'over', 'Budget zu 132 % ausgelastet — gerechnet aus deklarierten Werten, keine Messung'],
  ] as const)('%s %% → %s', (pct, level, tooltip) => {
    const outline = budgetOutline(pct);
    expect(outline?.level ?? null).toBe(level);
    expect(outline?.tooltip ?? null).toBe(tooltip);
  });

  it('words the tooltip in English', () => {
    setLanguage('en');
    expect(budgetOutline(95)?.tooltip).toBe('Budget 95 % utilized — calculated from declared values, not a measurement');
  });
});

describe('list form', () => {
  it.each([
    ['de', ctrl, 'Controller XHC, xHCI, 3 Geräte'],
    ['en', { ...ctrl, isXhci: false, deviceCount: 1 }, 'Controller XHC, EHCI, 1 device'],
    ['de', root, 'Hub, 2 Anschlüsse, 1 belegt'],
    ['de', { ...inner }, 'Hub, 1 Anschluss, 1 belegt'],
    ['en', root, 'Hub, 2 ports, 1 occupied'],
    ['de', port('p1', true), 'Port 1, belegt'],
    ['en', port('p2', false, [2]), 'Port 2, free'],
    ['de', dev('d', 'Stick', 'storage', 0), 'Stick, High-Speed'],
    ['de', dev('d', 'Stick', 'storage', 43), 'Stick, High-Speed, Problemcode 43'],
    ['en', dev('d', 'Stick', 'storage', 43), 'Stick, High-Speed, problem code 43'],
    ['de', dev('d', 'Stick', 'storage', 45), 'Stick, High-Speed'],
    ['en', { kind: 'usb4Router', id: 'r' }, 'unknown node'],
  ] as const)('%s: %s', (lang, node, text) => {
    setLanguage(lang);
    expect(nodeDescription(node as TopoNode)).toBe(text);
  });

  it('labels a connector with its merged port numbers', () => {
    expect(connectorLabel(port('p', true, [1, 5]))).toBe('Port 1 + 5');
  });

  it('walks the whole tree from the roots with levels, leaving out the children of collapsed hubs', () => {
    const items = treeItems(topo, new Set());
    expect(items.map((i) => [i.node.id, i.level])).toEqual([
      ['c1', 1],
      ['h1', 2],
      ['p1', 3],
      ['d1', 4],
      ['h2', 5],
      ['p3', 6],
      ['d2', 7],
      ['p2', 3],
      ['d9', 1],
    ]);
    const collapsed = treeItems(topo, new Set(['h1']));
    expect(collapsed.map((i) => i.node.id)).toEqual(['c1', 'h1', 'd9']);
    expect(collapsed[1]).toMatchObject({ hasChildren: true, expanded: false });
    expect(treeItems(null, new Set())).toEqual([]);
  });
});
