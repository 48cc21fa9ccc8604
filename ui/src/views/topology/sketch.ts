import { isProblemCode } from '../../shell/devices';
import { isDimmed, type NodePosition } from './graph';
import type { ConnectorNode, DeviceNode, TopoEdge, TopoNode } from '../../shell/wire.gen';

// A large bus seen whole: its boxes are a few pixels high, too small to read or to need a
// component each. The connectors and devices are then drawn as a handful of paths (one per
// look), and the lines between all boxes as one more, instead of a thousand node and edge
// components; only the hubs and controllers stay nodes of the graph, to be folded and clicked.

/** The looks of a sketched box, each drawn as one path. */
export type SketchLook = 'device' | 'port' | 'emptyPort' | 'typeC' | 'problem' | 'selected' | 'dimmed';

interface Sketch {
  boxes: Record<SketchLook, string>;
  /** Every edge between two placed nodes, parent's right edge to child's left edge. */
  edges: string;
  /** How many boxes are drawn. */
  count: number;
}

/** Whether a node is drawn in the sketch rather than as a node of the graph. */
export const isSketched = (node: TopoNode): node is ConnectorNode | DeviceNode =>
  node.kind === 'device' || node.kind === 'connector';

export function lookOf(
  node: ConnectorNode | DeviceNode,
  state: { category: string | null; query: string; selected: string | null },
): SketchLook {
  if (node.kind === 'device') {
    if (state.selected !== null && node.stableId === state.selected) return 'selected';
    if (isDimmed(node, state.category, state.query)) return 'dimmed';
    return isProblemCode(node.problemCode) ? 'problem' : 'device';
  }
  return node.isTypeC === true ? 'typeC' : node.isOccupied ? 'port' : 'emptyPort';
}

const boxPath = (p: NodePosition) => `M${p.x},${p.y}h${p.width}v${p.height}h${-p.width}z`;

/**
 * The sketch of the placed nodes that `isSketched` picks, in their looks, and of every edge
 * whose two ends are placed.
 */
export function sketchOf(
  nodes: readonly TopoNode[],
  edges: readonly TopoEdge[],
  positions: ReadonlyMap<string, NodePosition>,
  state: { category: string | null; query: string; selected: string | null },
): Sketch {
  const parts: Record<SketchLook, string[]> = {
    device: [],
    port: [],
    emptyPort: [],
    typeC: [],
    problem: [],
    selected: [],
    dimmed: [],
  };
  let count = 0;
  for (const n of nodes) {
    const p = positions.get(n.id);
    if (!p || !isSketched(n)) continue;
    parts[lookOf(n, state)].push(boxPath(p));
    count += 1;
  }
  const lines: string[] = [];
  for (const e of edges) {
    const a = positions.get(e.source);
    const b = positions.get(e.target);
    if (!a || !b) continue;
    const x1 = a.x + a.width;
    const y1 = a.y + a.height / 2;
    const x2 = b.x;
    const y2 = b.y + b.height / 2;
    const mid = (x1 + x2) / 2;
    lines.push(`M${x1},${y1}C${mid},${y1} ${mid},${y2} ${x2},${y2}`);
  }
  const joined = Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, v.join('')])) as Record<SketchLook, string>;
  return { boxes: joined, edges: lines.join(''), count };
}

/** The sketched node under a point of the graph, if any (the last drawn wins, as on screen). */
export function sketchedAt(
  nodes: readonly TopoNode[],
  positions: ReadonlyMap<string, NodePosition>,
  point: { x: number; y: number },
): TopoNode | null {
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i];
    const p = positions.get(n.id);
    if (!p || !isSketched(n)) continue;
    if (point.x >= p.x && point.x <= p.x + p.width && point.y >= p.y && point.y <= p.y + p.height) return n;
  }
  return null;
}
