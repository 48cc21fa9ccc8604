import { create } from 'zustand';
import { call } from '../ipc/commands';
import { errorText } from '../shell/errors';
import { tr } from '../shell/i18n';
import type { AppConfig } from '../shell/wire.gen';

interface SaveError {
  key: string | null;
  label: string | null;
  message: string;
}

type SaveResult = { ok: true } | { ok: false; message: string };

interface ConfigState {
  config: AppConfig | null;
  problems: string[];
  recovered: boolean;
  path: string;
  loaded: boolean;
  busy: boolean;
  error: string | null;
  saveError: SaveError | null;
  load: () => Promise<void>;
  update: (change: (config: AppConfig) => AppConfig, meta?: { key?: string; label?: string }) => Promise<SaveResult>;
  openFolder: () => Promise<string | null>;
  dismissProblems: () => void;
  dismissSaveError: () => void;
}

/** Bookkeeping of the numbered saves: sent count, those still open, the newest answered. */
const saves = {
  sent: 0,
  pending: new Set<number>(),
  confirmedSeq: 0,
  confirmed: null as AppConfig | null,
};

export function resetConfigSavesForTests(): void {
  saves.sent = 0;
  saves.pending.clear();
  saves.confirmedSeq = 0;
  saves.confirmed = null;
}

export const useConfigStore = create<ConfigState>()((set, get) => ({
  config: null,
  problems: [],
  recovered: false,
  path: '',
  loaded: false,
  busy: false,
  error: null,
  saveError: null,

  load: async () => {
    try {
      const answer = await call('get_config');
      saves.confirmed = answer.config;
      set({
        config: answer.config,
        problems: answer.problems ?? [],
        recovered: answer.recovered ?? false,
        path: answer.path ?? '',
        loaded: true,
        error: null,
      });
    } catch (reason) {
      set({ loaded: true, error: errorText(reason) });
    }
  },

  update: async (change, meta = {}) => {
    const before = get().config;
    if (before === null) {
      return { ok: false, message: tr('Die Einstellungen sind nicht geladen.', 'The settings are not loaded.') };
    }
    // Saves are numbered: the backend applies them in the order sent, so the newest
    // answer is its state. An older answer never replaces what a newer change shows.
    const seq = ++saves.sent;
    if (saves.pending.size === 0) saves.confirmed = before;
    saves.pending.add(seq);
    const copy = change(structuredClone(before));
    set({ config: copy, busy: true });
    const newerPending = () => [...saves.pending].some((n) => n > seq);
    try {
      const answer = await call('set_config', { config: copy });
      saves.pending.delete(seq);
      if (seq < saves.confirmedSeq || newerPending()) {
        if (seq > saves.confirmedSeq) {
          saves.confirmedSeq = seq;
          saves.confirmed = answer.config;
        }
        set({ busy: saves.pending.size > 0 });
        return { ok: true };
      }
      saves.confirmedSeq = seq;
      saves.confirmed = answer.config;
      set({
        config: answer.config,
        problems: answer.problems ?? [],
        recovered: false,
        busy: saves.pending.size > 0,
        saveError: null,
      });
      return { ok: true };
    } catch (reason) {
      saves.pending.delete(seq);
      const message = errorText(reason);
      const error = { key: meta.key ?? null, label: meta.label ?? null, message };
      if (newerPending() || seq < saves.confirmedSeq) {
        set({ saveError: error, busy: saves.pending.size > 0 });
      } else {
        set({ config: saves.confirmed ?? before, busy: saves.pending.size > 0, saveError: error });
      }
      return { ok: false, message };
    }
  },

  openFolder: async () => {
    try {
      await call('open_config_folder');
      return null;
    } catch (reason) {
      return errorText(reason);
    }
  },

  dismissProblems: () => set({ problems: [], recovered: false }),
  dismissSaveError: () => set({ saveError: null }),
}));
