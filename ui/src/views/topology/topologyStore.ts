import { create } from 'zustand';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { sameValue } from '../../shell/sameValue';
import type { PhysicalTopology } from '../../shell/wire.gen';

interface TopologyState {
  topology: PhysicalTopology | null;
  loadState: 'idle' | 'loading' | 'ready' | 'error';
  error: string | null;
  collapsedHubs: Set<string>;
  categoryFilter: string | null;
  showEmptyPorts: boolean;
  query: string;
  load: () => Promise<void>;
  toggleHub: (id: string) => void;
  setCategoryFilter: (category: string | null) => void;
  setShowEmptyPorts: (show: boolean) => void;
  setQuery: (query: string) => void;
}

let requestCounter = 0;

export const useTopologyStore = create<TopologyState>()((set, get) => ({
  topology: null,
  loadState: 'idle',
  error: null,
  collapsedHubs: new Set(),
  categoryFilter: null,
  showEmptyPorts: false,
  query: '',

  load: async () => {
    const ticket = ++requestCounter;
    set({ loadState: 'loading', error: null });
    try {
      const topology = await call('get_physical_topology');
      if (ticket !== requestCounter) return;
      // the same topology read again keeps the object the view has drawn from
      if (sameValue(get().topology, topology)) set({ loadState: 'ready' });
      else set({ topology, loadState: 'ready' });
    } catch (reason) {
      if (ticket !== requestCounter) return;
      set({ loadState: 'error', error: errorText(reason) });
    }
  },

  toggleHub: (id) =>
    set((s) => {
      const next = new Set(s.collapsedHubs);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return { collapsedHubs: next };
    }),
  setCategoryFilter: (categoryFilter) => set({ categoryFilter }),
  setShowEmptyPorts: (showEmptyPorts) => set({ showEmptyPorts }),
  setQuery: (query) => set({ query }),
}));

export function resetTopologyStoreForTests(): void {
  requestCounter = 0;
  useTopologyStore.setState(useTopologyStore.getInitialState());
}
