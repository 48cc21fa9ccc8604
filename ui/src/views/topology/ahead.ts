import { elkGraph, visibleNodeIds } from './graph';
import { graphKey, type LayoutCache } from './layoutCache';
import { useTopologyStore } from './topologyStore';

/**
 * Lays out what the view draws first (the topology with the view's collapsed hubs and
 * empty-port switch) into the cache, reading the topology first when the page has none yet.
 * Answers whether a layout of it is kept. The view, opened later, finds the same shape kept.
 */
export async function layOutCurrentTopology(cache: LayoutCache): Promise<boolean> {
  const store = useTopologyStore.getState();
  if (store.topology === null && store.loadState === 'idle') await store.load();
  const { topology, collapsedHubs, showEmptyPorts } = useTopologyStore.getState();
  if (topology === null) return false;
  const graph = elkGraph(topology, visibleNodeIds(topology, collapsedHubs, showEmptyPorts));
  try {
    await cache.layout(graphKey(graph), graph);
    return true;
  } catch {
    // the view lays it out again when it is opened
    return false;
  }
}
