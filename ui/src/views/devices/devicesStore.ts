import { create } from 'zustand';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import type { LoadState } from '../../stores/appStore';
import {
  DEFAULT_COLUMNS,
  STANDARD_SET,
  activeColumns,
  defaultColumnSets,
  parseColumnSets,
  type ColumnId,
  type ColumnSets,
  type StatusFilter,
} from './model';
import type { FlatDeviceRow } from '../../shell/wire.gen';

const MAX_COMPARE = 4;

interface DevicesState {
  rows: FlatDeviceRow[];
  loadState: LoadState;
  error: string | null;
  loadedSeq: number | null;
  query: string;
  categories: string[];
  status: StatusFilter;
  showHubs: boolean;
  visibleColumns: ColumnId[];
  columnSets: ColumnSets;
  compareWith: string[];

  load: (seq: number) => Promise<void>;
  setQuery: (query: string) => void;
  setStatus: (status: StatusFilter) => void;
  setShowHubs: (showHubs: boolean) => void;
  setVisibleColumns: (ids: ColumnId[]) => void;
  toggleCategory: (word: string) => void;
  clearFilters: () => void;
  loadColumnSets: (stored: string | null) => void;
  activateSet: (name: string) => void;
  saveCurrentAsSet: (name: string) => void;
  deleteSet: (name: string) => void;
  toggleCompare: (stableId: string) => void;
  clearCompare: () => void;
}

/** The filters at the start, and what clearing them goes back to. */
const NO_FILTERS: Pick<DevicesState, 'query' | 'categories' | 'status'> = { query: '', categories: [], status: 'all' };

export const useDevicesStore = create<DevicesState>()((set, get) => ({
  rows: [],
  loadState: 'idle',
  error: null,
  loadedSeq: null,
  ...NO_FILTERS,
  showHubs: false,
  visibleColumns: [...DEFAULT_COLUMNS],
  columnSets: defaultColumnSets(),
  compareWith: [],

  load: async (seq) => {
    const { loadedSeq, loadState, rows } = get();
    if (loadedSeq === seq && loadState === 'ready') return;
    set(rows.length === 0 ? { loadState: 'loading', error: null } : { error: null });
    try {
      const answer = await call('get_device_rows');
      set({ rows: answer, loadState: 'ready', error: null, loadedSeq: seq });
    } catch (reason) {
      set({ loadState: 'error', error: errorText(reason) });
    }
  },

  setQuery: (query) => set({ query }),
  setStatus: (status) => set({ status }),
  setShowHubs: (showHubs) => set({ showHubs }),
  setVisibleColumns: (visibleColumns) => set({ visibleColumns }),
  toggleCategory: (word) =>
    set((s) => ({
      categories: s.categories.includes(word) ? s.categories.filter((c) => c !== word) : [...s.categories, word],
    })),
  clearFilters: () => set(NO_FILTERS),

  loadColumnSets: (stored) => {
    const columnSets = parseColumnSets(stored);
    set({ columnSets, visibleColumns: activeColumns(columnSets) });
  },

  activateSet: (name) => {
    const { columnSets } = get();
    const found = columnSets.sets.find((s) => s.name === name);
    if (!found) return;
    set({ columnSets: { ...columnSets, active: name }, visibleColumns: [...found.columns] });
  },

  saveCurrentAsSet: (raw) => {
    const name = raw.trim();
    if (name === '') return;
    const { columnSets, visibleColumns } = get();
    const entry = { name, columns: [...visibleColumns] };
    const at = columnSets.sets.findIndex((s) => s.name === name);
    const sets = at >= 0 ? columnSets.sets.map((s, i) => (i === at ? entry : s)) : [...columnSets.sets, entry];
    set({ columnSets: { version: 1, active: name, sets } });
  },

  deleteSet: (name) => {
    if (name === STANDARD_SET) return;
    const { columnSets } = get();
    if (!columnSets.sets.some((s) => s.name === name)) return;
    const sets = columnSets.sets.filter((s) => s.name !== name);
    const active = columnSets.active === name ? STANDARD_SET : columnSets.active;
    const next: ColumnSets = { version: 1, active, sets };
    set({ columnSets: next, visibleColumns: activeColumns(next) });
  },

  toggleCompare: (stableId) =>
    set((s) => {
      if (s.compareWith.includes(stableId)) return { compareWith: s.compareWith.filter((id) => id !== stableId) };
      if (s.compareWith.length >= MAX_COMPARE) return {};
      return { compareWith: [...s.compareWith, stableId] };
    }),
  clearCompare: () => set({ compareWith: [] }),
}));
