import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import { resetTopologyStoreForTests, useTopologyStore } from './topologyStore';

beforeEach(() => resetTopologyStoreForTests());

const graph = (n: number) => ({ nodes: [], edges: [], connectorsWithoutCompanionData: n });

describe('topology store', () => {
  it('keeps the previous topology when a reload fails', async () => {
    let fail = false;
    scriptedBackend({
      get_physical_topology: () => (fail ? Promise.reject('Kein Snapshot.') : graph(1)),
    });
    await useTopologyStore.getState().load();
    fail = true;
    await useTopologyStore.getState().load();
    expect(useTopologyStore.getState()).toMatchObject({ topology: graph(1), loadState: 'error', error: 'Kein Snapshot.' });
  });

  it('applies only the newest of overlapping loads', async () => {
    let release!: (v: unknown) => void;
    let n = 0;
    scriptedBackend({
      get_physical_topology: () => (++n === 1 ? new Promise((r) => (release = r)) : graph(2)),
    });
    const older = useTopologyStore.getState().load();
    await useTopologyStore.getState().load();
    release(graph(1));
    await older;
    expect(useTopologyStore.getState().topology).toEqual(graph(2));
  });

  it('keeps the topology it holds when the same is read again, and takes a changed one', async () => {
    let answer = graph(1);
    scriptedBackend({ get_physical_topology: () => structuredClone(answer) });
    await useTopologyStore.getState().load();
    const first = useTopologyStore.getState().topology;
    await useTopologyStore.getState().load();
    expect(useTopologyStore.getState().topology).toBe(first);
    answer = graph(2);
    await useTopologyStore.getState().load();
    expect(useTopologyStore.getState()).toMatchObject({ topology: graph(2), loadState: 'ready' });
  });

  it('toggles hubs and keeps filters in the store', () => {
    const s = useTopologyStore.getState();
    s.toggleHub('h1');
    s.toggleHub('h2');
    s.toggleHub('h1');
    s.setCategoryFilter('audio');
    s.setShowEmptyPorts(true);
    s.setQuery('x');
    expect(useTopologyStore.getState()).toMatchObject({
      collapsedHubs: new Set(['h2']),
      categoryFilter: 'audio',
      showEmptyPorts: true,
      query: 'x',
    });
  });
});
