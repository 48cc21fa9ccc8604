import { create } from 'zustand';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { START_FILTER, type DiagnosticsFilter } from './model';
import type { Symptom } from './vocabulary';
import type { AssistantView, DiagnosticsView } from '../../shell/wire.gen';

interface DiagnosticsState {
  data: DiagnosticsView | null;
  filter: DiagnosticsFilter;
  selected: number | null;
  assistant: AssistantView | null;
  error: string | null;
  loadState: 'idle' | 'loading' | 'ready' | 'error';

  load: () => Promise<void>;
  runNow: () => Promise<void>;
  setFilter: (patch: Partial<DiagnosticsFilter>) => void;
  select: (id: number | null) => void;
  setState: (findingId: number, stateName: 'active' | 'dismissed' | 'snoozed', days?: number) => Promise<void>;
  startAssistant: (symptom: Symptom) => Promise<void>;
  pickDevice: (deviceId: string) => Promise<void>;
  continueAssistant: (performed: boolean) => Promise<void>;
  abortAssistant: () => Promise<void>;
  closeAssistant: () => void;
}

export const useDiagnosticsStore = create<DiagnosticsState>()((set, get) => ({
  data: null,
  filter: START_FILTER,
  selected: null,
  assistant: null,
  error: null,
  loadState: 'idle',

  load: async () => {
    set({ loadState: 'loading' });
    try {
      const data = await call('diagnostics_list');
      set({ data, loadState: 'ready', error: null });
    } catch (reason) {
      set({ loadState: 'error', error: errorText(reason) });
    }
  },

  runNow: async () => {
    try {
      const data = await call('diagnostics_run_now');
      set({ data, error: null });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  setFilter: (patch) => set((s) => ({ filter: { ...s.filter, ...patch } })),
  select: (selected) => set({ selected }),

  setState: async (findingId, stateName, days) => {
    try {
      await call('diagnostics_set_state', { findingId, stateName, snoozeDays: days ?? null });
    } catch (reason) {
      set({ error: errorText(reason) });
      return;
    }
    await get().load();
  },

  startAssistant: async (symptom) => {
    try {
      const assistant = await call('diagnostics_assistant_start', { symptom });
      set({ assistant, error: null });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  pickDevice: async (deviceId) => {
    try {
      set({ assistant: await call('diagnostics_assistant_pick_device', { deviceId }) });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  continueAssistant: async (performed) => {
    try {
      set({ assistant: await call('diagnostics_assistant_continue', { performed }) });
    } catch (reason) {
      set({ error: errorText(reason) });
      return;
    }
    await get().load();
  },

  abortAssistant: async () => {
    try {
      set({ assistant: await call('diagnostics_assistant_abort') });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  closeAssistant: () => set({ assistant: null }),
}));
