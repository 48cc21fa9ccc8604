import { useMemo, useRef } from 'react';
import type { Node } from '@xyflow/react';
import type { PhysicalTopology } from '../../shell/wire.gen';
import type { NodePosition } from './graph';
import { NODE_HANDLES, type FlowData } from './nodes';

/**
 * The graph component's nodes: one per laid-out node of the topology, with whether a hub is
 * folded and its power budget. Node objects are kept while their inputs stay, so the graph
 * component only re-processes nodes that changed. Highlighting and selection are drawn by the
 * device boxes themselves.
 */
export function useFlowNodes(
  topology: PhysicalTopology | null,
  positions: Map<string, NodePosition>,
  collapsedHubs: ReadonlySet<string>,
  budgets: ReadonlyMap<string, number>,
): Node[] {
  const nodeCache = useRef(new Map<string, { node: Node; key: string }>());
  return useMemo<Node[]>(() => {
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
}
