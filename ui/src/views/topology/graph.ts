import { isProblemCode } from '../../shell/devices';
import { tr } from '../../shell/i18n';
import { pluralize, portText, speedLabel } from '../../widgets/format';
import type { ConnectorNode, ControllerNode, DeviceNode, HubNode, PhysicalTopology, TopoNode } from '../../shell/wire.gen';

// What the page computes from the physical topology the backend builds.

export const NODE_SIZES: Record<TopoNode['kind'], { width: number; height: number }> = {
  controller: { width: 230, height: 64 },
  hub: { width: 200, height: 60 },
  connector: { width: 120, height: 44 },
  device: { width: 220, height: 60 },
};

export const ELK_LAYOUT_OPTIONS: Record<string, string> = {
  'elk.algorithm': 'layered',
  'elk.direction': 'RIGHT',
  'elk.spacing.nodeNode': '24',
  'elk.layered.spacing.nodeNodeBetweenLayers': '64',
  'elk.layered.considerModelOrder.strategy': 'NODES_AND_EDGES',
  'elk.edgeRouting': 'ORTHOGONAL',
};

/** Edge targets per source node, in edge order. */
function childrenOf(topology: PhysicalTopology): Map<string, string[]> {
  const map = new Map<string, string[]>();
  for (const e of topology.edges) {
    const list = map.get(e.source);
    if (list) list.push(e.target);
    else map.set(e.source, [e.target]);
  }
  return map;
}

/** The nodes a controller reaches, without what lies below collapsed hubs and, unless shown, empty connectors. */
export function visibleNodeIds(topology: PhysicalTopology, collapsed: ReadonlySet<string>, showEmptyPorts: boolean): Set<string> {
  const targets = childrenOf(topology);
  const byId = new Map(topology.nodes.map((n) => [n.id, n]));
  const visible = new Set<string>();
  const stack = topology.nodes.filter((n) => n.kind === 'controller').map((n) => n.id);
  while (stack.length > 0) {
    const id = stack.pop()!;
    if (visible.has(id)) continue;
    visible.add(id);
    const node = byId.get(id);
    if (node?.kind === 'hub' && collapsed.has(id)) continue;
    for (const t of targets.get(id) ?? []) stack.push(t);
  }
  if (!showEmptyPorts) {
    for (const n of topology.nodes) if (n.kind === 'connector' && !n.isOccupied) visible.delete(n.id);
  }
  return visible;
}

export interface NodePosition {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface ElkLike {
  layout(graph: unknown): Promise<{ children?: Array<{ id: string; x?: number; y?: number; width?: number; height?: number }> }>;
}

/** The graph handed to the layered layout: visible nodes in topology order and the edges between them. */
export function elkGraph(topology: PhysicalTopology, visible: ReadonlySet<string>) {
  const nodes = topology.nodes.filter((n) => visible.has(n.id));
  const edges = topology.edges.filter((e) => visible.has(e.source) && visible.has(e.target));
  return {
    id: 'root',
    layoutOptions: ELK_LAYOUT_OPTIONS,
    children: nodes.map((n) => ({ id: n.id, ...NODE_SIZES[n.kind] })),
    edges: edges.map((e) => ({ id: e.id, sources: [e.source], targets: [e.target] })),
  };
}

export async function layoutTopology(
  elk: ElkLike,
  topology: PhysicalTopology,
  visible: ReadonlySet<string>,
): Promise<NodePosition[]> {
  const graph = elkGraph(topology, visible);
  if (graph.children.length === 0) return [];
  const result = await elk.layout(graph);
  return (result.children ?? []).map((c) => ({
    id: c.id,
    x: c.x ?? 0,
    y: c.y ?? 0,
    width: c.width ?? 0,
    height: c.height ?? 0,
  }));
}

interface BudgetOutline {
  level: 'high' | 'over';
  tooltip: string;
}

export function budgetOutline(utilization: number | null | undefined): BudgetOutline | null {
  if (typeof utilization !== 'number' || utilization < 90) return null;
  const p = Math.round(utilization);
  return {
    level: utilization > 100 ? 'over' : 'high',
    tooltip: tr(
      `Budget zu ${p} % ausgelastet — gerechnet aus deklarierten Werten, keine Messung`,
      `Budget ${p} % utilized — calculated from declared values, not a measurement`,
    ),
  };
}

/** Whether a device is dimmed by the category filter or the search text; other nodes never are. */
export function isDimmed(node: TopoNode, category: string | null, query: string): boolean {
  if (node.kind !== 'device') return false;
  if (category !== null && node.category !== category) return true;
  const q = query.trim().toLowerCase();
  return q !== '' && !node.name.toLowerCase().includes(q);
}

/** The categories of all device nodes, each once, sorted by key. */
export function categoriesOf(topology: PhysicalTopology | null): string[] {
  if (!topology) return [];
  const set = new Set<string>();
  for (const n of topology.nodes) if (n.kind === 'device') set.add(n.category);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const devicePlural = (n: number): string => pluralize(n, tr('Gerät', 'device'), tr('Geräte', 'devices'));

/** The connector's label: "Port " and its merged port numbers. */
export const connectorLabel = (n: ConnectorNode): string => `Port ${n.portNumbers.join(' + ')}`;

/** The text of a node in the list form. */
export function nodeDescription(node: { kind: string } & Partial<TopoNode>): string {
  switch (node.kind) {
    case 'controller': {
      const n = node as ControllerNode;
      return `Controller ${n.name}, ${n.isXhci ? 'xHCI' : 'EHCI'}, ${devicePlural(n.deviceCount)}`;
    }
    case 'hub': {
      const n = node as HubNode;
      const c = n.connectorCount;
      return tr(
        `Hub, ${c} ${c === 1 ? 'Anschluss' : 'Anschlüsse'}, ${n.occupiedCount} belegt`,
        `Hub, ${c} ${c === 1 ? 'port' : 'ports'}, ${n.occupiedCount} occupied`,
      );
    }
    case 'connector': {
      const n = node as ConnectorNode;
      return `${portText(n.portKey)}${n.isOccupied ? tr(', belegt', ', occupied') : tr(', frei', ', free')}`;
    }
    case 'device': {
      const n = node as DeviceNode;
      const problem = isProblemCode(n.problemCode) ? tr(`, Problemcode ${n.problemCode}`, `, problem code ${n.problemCode}`) : '';
      return `${n.name}, ${speedLabel(n.speed)}${problem}`;
    }
    default:
      return tr('unbekannter Knoten', 'unknown node');
  }
}

interface TreeItem {
  node: TopoNode;
  level: number;
  hasChildren: boolean;
  expanded: boolean;
}

/** The whole tree, depth first, for the list form: roots are nodes no edge points at; collapsed hubs hide their children. */
export function treeItems(topology: PhysicalTopology | null, collapsed: ReadonlySet<string>): TreeItem[] {
  if (!topology) return [];
  const targets = childrenOf(topology);
  const byId = new Map(topology.nodes.map((n) => [n.id, n]));
  const isTarget = new Set(topology.edges.map((e) => e.target));
  const items: TreeItem[] = [];
  const seen = new Set<string>();
  const walk = (node: TopoNode, level: number) => {
    if (seen.has(node.id)) return;
    seen.add(node.id);
    const kids = (targets.get(node.id) ?? []).map((id) => byId.get(id)).filter((n): n is TopoNode => n !== undefined);
    const isCollapsed = node.kind === 'hub' && collapsed.has(node.id);
    items.push({ node, level, hasChildren: kids.length > 0, expanded: !isCollapsed });
    if (!isCollapsed) for (const k of kids) walk(k, level + 1);
  };
  for (const n of topology.nodes) if (!isTarget.has(n.id)) walk(n, 1);
  return items;
}
