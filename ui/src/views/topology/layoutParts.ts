import { ELK_LAYOUT_OPTIONS, NODE_SIZES, elkGraph, type NodePosition } from './graph';
import { graphKey, type LayoutCache, type LayoutGraph } from './layoutCache';
import { graphBounds } from './viewport';
import type { PhysicalTopology, TopoEdge } from '../../shell/wire.gen';

// A bus is a tree, and the layered layout of a large tree costs the engine seconds (most of
// it ordering wide layers by their model order). So the tree is laid out in parts: a bus
// from its controller down to its first hubs, and each hub behind a device with what hangs
// below it. A part is laid out with the same options as the whole graph, and a part below
// stands in its parent's layout as one box of its own size. Each part's layout is kept by
// its shape, so folding or unfolding a hub lays out only the parts above it (their boxes
// changed size); every other branch keeps its positions. The layers are those of each bus
// (one per depth, as the layered layout puts a tree), and the buses stand side by side in
// the order of the topology, in rows as the engine arranges the separate trees of one graph.

const LAYER_GAP = Number(ELK_LAYOUT_OPTIONS['elk.layered.spacing.nodeNodeBetweenLayers']);
/**
 * How the engine arranges separate trees of one graph, with the options the view gives it:
 * side by side, a new row once a row would be wider than the square root of their total
 * area times this ratio (or than the widest tree), 20 units apart.
 */
const BUS_ASPECT_RATIO = 1.6;
const BUS_GAP = 20;

interface Part {
  root: string;
  /** The nodes of this part and the roots of the parts below it, in topology order. */
  order: string[];
  below: string[];
  edges: TopoEdge[];
}

interface LayoutPlan {
  /** Parts by their root; `buses` are the roots of the trees, in topology order. */
  parts: Map<string, Part>;
  buses: string[];
  depth: Map<string, number>;
  size: Map<string, { width: number; height: number }>;
}

/**
 * How the visible tree splits into parts; null when the visible graph is not a forest (a
 * node with two parents, or a cycle), which is then laid out whole.
 */
export function planParts(topology: PhysicalTopology, visible: ReadonlySet<string>): LayoutPlan | null {
  const index = new Map<string, number>();
  const size = new Map<string, { width: number; height: number }>();
  const kindOf = new Map<string, string>();
  topology.nodes.forEach((n, i) => {
    if (!visible.has(n.id) || index.has(n.id)) return;
    index.set(n.id, i);
    size.set(n.id, NODE_SIZES[n.kind] ?? NODE_SIZES.device);
    kindOf.set(n.id, n.kind);
  });
  const parent = new Map<string, string>();
  const children = new Map<string, TopoEdge[]>();
  for (const e of topology.edges) {
    if (!index.has(e.source) || !index.has(e.target)) continue;
    if (parent.has(e.target) || e.source === e.target) return null;
    parent.set(e.target, e.source);
    const list = children.get(e.source);
    if (list) list.push(e);
    else children.set(e.source, [e]);
  }
  const buses = [...index.keys()].filter((id) => !parent.has(id));
  const depth = new Map<string, number>();
  const queue = buses.map((id) => (depth.set(id, 0), id));
  for (let i = 0; i < queue.length; i++) {
    for (const e of children.get(queue[i]) ?? []) {
      depth.set(e.target, depth.get(queue[i])! + 1);
      queue.push(e.target);
    }
  }
  // a node no root reaches lies on a cycle
  if (depth.size !== index.size) return null;

  const startsPart = (id: string) => !parent.has(id) || (kindOf.get(id) === 'hub' && kindOf.get(parent.get(id)!) === 'device');
  const parts = new Map<string, Part>();
  const edgeIndex = new Map(topology.edges.map((e, i) => [e, i]));
  for (const root of queue) {
    if (!startsPart(root)) continue;
    const order: string[] = [root];
    const below: string[] = [];
    const edges: TopoEdge[] = [];
    const stack = [root];
    while (stack.length > 0) {
      for (const e of children.get(stack.pop()!) ?? []) {
        edges.push(e);
        order.push(e.target);
        if (startsPart(e.target)) below.push(e.target);
        else stack.push(e.target);
      }
    }
    const byTopology = (a: string, b: string) => index.get(a)! - index.get(b)!;
    order.sort(byTopology);
    below.sort(byTopology);
    edges.sort((a, b) => edgeIndex.get(a)! - edgeIndex.get(b)!);
    parts.set(root, { root, order, below, edges });
  }
  return { parts, buses, depth, size };
}

interface Placed {
  /** Positions with the part's box at the origin. */
  positions: NodePosition[];
  width: number;
  height: number;
}

/**
 * What the engine is handed for one part: its nodes, and each part below as one box of its
 * size. Nodes and edges are named by their place in the part (n0, n1, …; e0, …), so parts of
 * the same shape (a hub with the same ports taken, say) share one layout.
 */
function partGraph(plan: LayoutPlan, part: Part, placed: ReadonlyMap<string, Placed>): LayoutGraph {
  const local = new Map(part.order.map((id, i) => [id, `n${i}`]));
  return {
    id: 'root',
    layoutOptions: ELK_LAYOUT_OPTIONS,
    children: part.order.map((id, i) => {
      const box = placed.get(id) ?? plan.size.get(id)!;
      return { id: `n${i}`, width: box.width, height: box.height };
    }),
    edges: part.edges.map((e, i) => ({ id: `e${i}`, sources: [local.get(e.source)!], targets: [local.get(e.target)!] })),
  };
}

function compose(part: Part, laidOut: NodePosition[], placed: ReadonlyMap<string, Placed>): Placed {
  const positions: NodePosition[] = [];
  const below = new Set(part.below);
  for (const local of laidOut) {
    const id = part.order[Number(local.id.slice(1))];
    if (id === undefined) continue;
    const sub = below.has(id) ? placed.get(id) : undefined;
    if (sub) for (const q of sub.positions) positions.push({ ...q, x: q.x + local.x, y: q.y + local.y });
    else positions.push({ ...local, id });
  }
  const bounds = graphBounds(positions) ?? { x: 0, y: 0, width: 0, height: 0 };
  for (const p of positions) {
    p.x -= bounds.x;
    p.y -= bounds.y;
  }
  return { positions, width: bounds.width, height: bounds.height };
}

/**
 * Composed parts kept between layouts, by part root: a part whose shape and parts below are
 * unchanged is not composed again, so a fold composes only the parts above the hub.
 */
type ComposedParts = Map<string, { key: string; below: Placed[]; placed: Placed }>;

function composeKept(
  memo: ComposedParts,
  part: Part,
  key: string,
  laidOut: NodePosition[],
  placed: ReadonlyMap<string, Placed>,
): Placed {
  const below = part.below.map((b) => placed.get(b)!);
  // the layout is kept by shape alone; what it was composed of also by the nodes' names
  key = `${key}\n${part.order.join('\n')}`;
  const kept = memo.get(part.root);
  if (kept && kept.key === key && kept.below.length === below.length && kept.below.every((p, i) => p === below[i]))
    return kept.placed;
  const result = compose(part, laidOut, placed);
  memo.set(part.root, { key, below, placed: result });
  return result;
}

/** One node alone needs no engine. */
const alone = (plan: LayoutPlan, part: Part): NodePosition[] | null =>
  part.order.length === 1 ? [{ id: 'n0', x: 0, y: 0, ...plan.size.get(part.root)! }] : null;

/** Each bus in layers of its own, one per depth; the buses side by side in rows. */
function finish(plan: LayoutPlan, placed: ReadonlyMap<string, Placed>): NodePosition[] {
  const buses = plan.buses.map((bus) => {
    const { positions, height } = placed.get(bus)!;
    const layerWidth: number[] = [];
    for (const q of positions) {
      const d = plan.depth.get(q.id)!;
      layerWidth[d] = Math.max(layerWidth[d] ?? 0, q.width);
    }
    const layerX: number[] = [];
    let width = 0;
    for (let d = 0, x = 0; d < layerWidth.length; d++) {
      layerX[d] = x;
      width = x + layerWidth[d];
      x = width + LAYER_GAP;
    }
    return { positions, layerX, width, height };
  });
  const area = buses.reduce((sum, b) => sum + b.width * b.height, 0);
  const rowWidth = Math.max(Math.sqrt(area) * BUS_ASPECT_RATIO, ...buses.map((b) => b.width));
  const out: NodePosition[] = [];
  let left = 0;
  let top = 0;
  let rowHeight = 0;
  for (const bus of buses) {
    if (left > 0 && left + bus.width > rowWidth) {
      left = 0;
      top += rowHeight + BUS_GAP;
      rowHeight = 0;
    }
    for (const q of bus.positions) out.push({ ...q, x: left + bus.layerX[plan.depth.get(q.id)!], y: top + q.y });
    left += bus.width + BUS_GAP;
    rowHeight = Math.max(rowHeight, bus.height);
  }
  return out;
}

/** The positions of the plan from kept layouts only, or undefined when a part was never laid out. */
function peekParts(plan: LayoutPlan, cache: LayoutCache, memo: ComposedParts = new Map()): NodePosition[] | undefined {
  const placed = new Map<string, Placed>();
  const place = (part: Part): boolean => {
    for (const b of part.below) if (!place(plan.parts.get(b)!)) return false;
    const key = graphKey(partGraph(plan, part, placed));
    const laidOut = alone(plan, part) ?? cache.peek(key);
    if (laidOut === undefined) return false;
    placed.set(part.root, composeKept(memo, part, key, laidOut, placed));
    return true;
  };
  for (const bus of plan.buses) if (!place(plan.parts.get(bus)!)) return undefined;
  return finish(plan, placed);
}

/**
 * Lays the plan out, each part not kept yet by the engine (the parts below a part first,
 * side branches side by side). Answers the positions and how many shapes of part were not kept.
 */
async function layoutParts(
  plan: LayoutPlan,
  cache: LayoutCache,
  memo: ComposedParts = new Map(),
): Promise<{ positions: NodePosition[]; ran: number }> {
  const placed = new Map<string, Placed>();
  const ran = new Set<string>();
  const place = async (part: Part): Promise<void> => {
    await Promise.all(part.below.map((b) => place(plan.parts.get(b)!)));
    const graph = partGraph(plan, part, placed);
    const key = graphKey(graph);
    let laidOut = alone(plan, part);
    if (laidOut === null) {
      if (cache.peek(key) === undefined) ran.add(key);
      laidOut = await cache.layout(key, graph);
    }
    placed.set(part.root, composeKept(memo, part, key, laidOut, placed));
  };
  await Promise.all(plan.buses.map((bus) => place(plan.parts.get(bus)!)));
  return { positions: finish(plan, placed), ran: ran.size };
}

/** Layouts of the visible tree, from kept parts where it can. */
export interface TopologyLayouter {
  /** The positions when every part is kept, else undefined. */
  peek(topology: PhysicalTopology, visible: ReadonlySet<string>): NodePosition[] | undefined;
  layout(topology: PhysicalTopology, visible: ReadonlySet<string>): Promise<NodePosition[]>;
}

/**
 * Lays out in parts through `cache`; a graph that is not a forest is laid out whole.
 * `onLaidOut` hears of every layout for which the engine ran, with its start.
 */
export function topologyLayouter(
  cache: LayoutCache,
  { onLaidOut }: { onLaidOut?: (startedAt: number) => void } = {},
): TopologyLayouter {
  const memo: ComposedParts = new Map();
  // the view peeks and then lays out the same visible set: it is planned once
  let planned: { topology: PhysicalTopology; visible: ReadonlySet<string>; plan: LayoutPlan | null } | null = null;
  const planOf = (topology: PhysicalTopology, visible: ReadonlySet<string>) => {
    if (planned?.topology !== topology || planned.visible !== visible)
      planned = { topology, visible, plan: planParts(topology, visible) };
    return planned.plan;
  };
  const run = async (topology: PhysicalTopology, visible: ReadonlySet<string>): Promise<NodePosition[]> => {
    const startedAt = performance.now();
    const plan = planOf(topology, visible);
    if (plan === null) {
      const graph = elkGraph(topology, visible);
      const key = graphKey(graph);
      const kept = cache.peek(key);
      if (kept !== undefined) return kept;
      const positions = await cache.layout(key, graph);
      onLaidOut?.(startedAt);
      return positions;
    }
    const { positions, ran } = await layoutParts(plan, cache, memo);
    if (ran > 0) onLaidOut?.(startedAt);
    return positions;
  };
  let inflight: { topology: PhysicalTopology; visible: ReadonlySet<string>; result: Promise<NodePosition[]> } | null = null;
  return {
    peek(topology, visible) {
      const plan = planOf(topology, visible);
      if (plan !== null) return peekParts(plan, cache, memo);
      return cache.peek(graphKey(elkGraph(topology, visible)));
    },
    layout(topology, visible) {
      // the same set asked for again while it is laid out (the view opened while the page laid
      // the bus out ahead of it, say) waits for that layout instead of starting one of its own
      if (inflight !== null && inflight.topology === topology && sameSet(inflight.visible, visible)) return inflight.result;
      const result = run(topology, visible);
      const mine = { topology, visible, result };
      inflight = mine;
      const done = () => {
        if (inflight === mine) inflight = null;
      };
      result.then(done, done);
      return result;
    },
  };
}

const sameSet = (a: ReadonlySet<string>, b: ReadonlySet<string>) => {
  if (a === b) return true;
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
};
