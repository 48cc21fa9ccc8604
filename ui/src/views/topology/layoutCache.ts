import type { NodePosition } from './graph';

// Laid-out graphs by their shape: a graph that was laid out once is not laid out again
// while it stays the same, however often the view is left and shown again or the bus is
// read anew. Only what the layout sees makes up the shape (node ids and boxes, edges).

export interface LayoutGraph {
  id: string;
  layoutOptions: Record<string, string>;
  children: Array<{ id: string; width: number; height: number }>;
  edges: Array<{ id: string; sources: string[]; targets: string[] }>;
}

export interface LayoutResult {
  children?: Array<{ id: string; x?: number; y?: number; width?: number; height?: number }>;
}

export interface LayoutEngine {
  layout(graph: LayoutGraph): Promise<LayoutResult>;
}

/** The shape of a graph as one text: equal texts lay out to equal positions. */
export function graphKey(graph: LayoutGraph): string {
  const parts: string[] = [];
  for (const [k, v] of Object.entries(graph.layoutOptions)) parts.push(`${k}=${v}`);
  parts.push('|');
  for (const c of graph.children) parts.push(`${c.id}:${c.width}x${c.height}`);
  parts.push('|');
  for (const e of graph.edges) parts.push(`${e.id}:${e.sources.join(',')}>${e.targets.join(',')}`);
  return parts.join('\n');
}

export interface LayoutCache {
  /** The positions of an earlier layout of this shape, if kept. */
  peek(key: string): NodePosition[] | undefined;
  /** Lays the graph out, or answers the kept or running layout of the same shape. */
  layout(key: string, graph: LayoutGraph): Promise<NodePosition[]>;
}

/**
 * Keeps the last `capacity` layouts. A layout of a shape that is already running is
 * shared, not started twice; a failed layout is not kept, so the next request tries again.
 * `onRun` hears of every layout the engine actually ran, with its duration.
 */
export function createLayoutCache(
  engine: () => LayoutEngine | Promise<LayoutEngine>,
  { capacity = 8, onRun }: { capacity?: number; onRun?: (startedAt: number) => void } = {},
): LayoutCache {
  const kept = new Map<string, NodePosition[]>();
  const running = new Map<string, Promise<NodePosition[]>>();

  const keep = (key: string, positions: NodePosition[]) => {
    kept.delete(key);
    kept.set(key, positions);
    while (kept.size > capacity) kept.delete(kept.keys().next().value as string);
  };

  return {
    peek(key) {
      const hit = kept.get(key);
      if (hit !== undefined) keep(key, hit);
      return hit;
    },
    layout(key, graph) {
      const hit = this.peek(key);
      if (hit !== undefined) return Promise.resolve(hit);
      const pending = running.get(key);
      if (pending !== undefined) return pending;
      if (graph.children.length === 0) {
        keep(key, []);
        return Promise.resolve([]);
      }
      const startedAt = performance.now();
      const run = (async () => {
        try {
          const result = await (await engine()).layout(graph);
          const positions = (result.children ?? []).map((c) => ({
            id: c.id,
            x: c.x ?? 0,
            y: c.y ?? 0,
            width: c.width ?? 0,
            height: c.height ?? 0,
          }));
          keep(key, positions);
          onRun?.(startedAt);
          return positions;
        } finally {
          running.delete(key);
        }
      })();
      running.set(key, run);
      return run;
    },
  };
}
