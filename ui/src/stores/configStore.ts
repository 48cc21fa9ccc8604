import { create } from 'zustand';
import { api } from '../ipc/commands';
import { errorText } from '../shell/errors';
import { tr } from '../shell/i18n';
import type { AppConfig } from '../shell/types';

export interface SaveError {
  key: string | null;
  label: string | null;
  message: string;
}

export type SaveResult = { ok: true } | { ok: false; message: string };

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
      const answer = await api.getConfig();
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
    const copy = change(structuredClone(before));
    set({ config: copy, busy: true });
    try {
      const answer = await api.setConfig(copy);
      set({ config: answer.config, problems: answer.problems ?? [], recovered: false, busy: false, saveError: null });
      return { ok: true };
    } catch (reason) {
      const message = errorText(reason);
      set({
        config: before,
        busy: false,
        saveError: { key: meta.key ?? null, label: meta.label ?? null, message },
      });
      return { ok: false, message };
    }
  },

  openFolder: async () => {
    try {
      await api.openConfigFolder();
      return null;
    } catch (reason) {
      return errorText(reason);
    }
  },

  dismissProblems: () => set({ problems: [], recovered: false }),
  dismissSaveError: () => set({ saveError: null }),
}));
