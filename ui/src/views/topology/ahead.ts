import { visibleNodeIds } from './graph';
import type { TopologyLayouter } from './layoutParts';
import { useTopologyStore } from './topologyStore';

/**
 * Lays out what the view draws first (the topology with the view's collapsed hubs and
 * empty-port switch) into the cache, reading the topology first when the page has none yet.
 * Answers whether a layout of it is kept. The view, opened later, finds the same shape kept.
 */
export async function layOutCurrentTopology(layouts: TopologyLayouter): Promise<boolean> {
  const store = useTopologyStore.getState();
  if (store.topology === null && store.loadState === 'idle') await store.load();
  const { topology, collapsedHubs, showEmptyPorts } = useTopologyStore.getState();
  if (topology === null) return false;
  try {
    await layouts.layout(topology, visibleNodeIds(topology, collapsedHubs, showEmptyPorts));
    return true;
  } catch {
    // the view lays it out again when it is opened
    return false;
  }
}
