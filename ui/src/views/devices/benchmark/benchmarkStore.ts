import { create } from 'zustand';
import { call } from '../../../ipc/commands';
import { errorText } from '../../../shell/errors';
import { tr } from '../../../shell/i18n';
import { defaultBenchmarkPlan, effectivePlan } from './model';
import type { BenchmarkPlan, BenchmarkState, BlockSize, Pattern, VolumeView } from '../../../shell/wire.gen';

const IDLE: BenchmarkState = { running: false, preparing: false, volume: null, done: 0, total: 0, lastRun: null, error: null };

interface BenchmarkStore {
  volumes: VolumeView[];
  state: BenchmarkState;
  plan: BenchmarkPlan;
  selected: string | null;
  loaded: boolean;
  error: string | null;
  confirming: boolean;
  load: () => Promise<void>;
  select: (path: string | null) => void;
  setBlockSizes: (list: BlockSize[]) => void;
  setPatterns: (list: Pattern[]) => void;
  setIncludeWrite: (on: boolean) => void;
  askForWrite: () => void;
  confirmWrite: () => void;
  cancelConfirm: () => void;
  start: () => Promise<void>;
  cancel: () => Promise<void>;
  refresh: () => Promise<void>;
}

const initial = () => ({
  volumes: [] as VolumeView[],
  state: IDLE,
  plan: defaultBenchmarkPlan(),
  selected: null as string | null,
  loaded: false,
  error: null as string | null,
  confirming: false,
});

export function resetBenchmarkStoreForTests(): void {
  useBenchmarkStore.setState(initial());
}

export const useBenchmarkStore = create<BenchmarkStore>()((set, get) => ({
  ...initial(),
  load: async () => {
    try {
      const [volumes, state] = await Promise.all([call('benchmark_volumes'), call('benchmark_state')]);
      const list = volumes ?? [];
      const selected = get().selected ?? list.find((v) => v.eligible)?.volume ?? null;
      set({ volumes: list, state, selected, loaded: true, error: null });
    } catch (reason) {
      set({ loaded: true, error: errorText(reason) });
    }
  },
  select: (path) => set({ selected: path }),
  setBlockSizes: (list) => set((s) => ({ plan: { ...s.plan, blockSizes: list } })),
  setPatterns: (list) => set((s) => ({ plan: { ...s.plan, patterns: list } })),
  setIncludeWrite: (on) => set((s) => ({ plan: { ...s.plan, includeWrite: on, writeConfirmed: on && s.plan.writeConfirmed } })),
  askForWrite: () => set({ confirming: true }),
  confirmWrite: () => set((s) => ({ confirming: false, plan: { ...s.plan, includeWrite: true, writeConfirmed: true } })),
  cancelConfirm: () => set((s) => ({ confirming: false, plan: { ...s.plan, includeWrite: false, writeConfirmed: false } })),
  start: async () => {
    const { selected, plan } = get();
    if (!selected) {
      set({ error: tr('Kein Laufwerk gewählt.', 'No drive selected.') });
      return;
    }
    set({ error: null });
    try {
      const state = await call('benchmark_start', { volume: selected, plan: effectivePlan(plan) });
      set({ state });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },
  cancel: async () => {
    try {
      await call('benchmark_cancel');
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },
  refresh: async () => {
    try {
      const state = await call('benchmark_state');
      set((s) => ({
        state,
        plan: state.running ? s.plan : { ...s.plan, includeWrite: false, writeConfirmed: false },
      }));
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },
}));
