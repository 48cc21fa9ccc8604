import { create } from 'zustand';
import { api } from '../../ipc/commands';
import { errorText } from '../../shell/errors';

// The page's UI settings rows as far as the device table needs them: the stored
// column sets. The notification settings keep their own members in the same store.

export interface UiSettings {
  closeToTray: boolean;
  overviewLayout: string | null;
  columnSets: string | null;
}

interface UiSettingsState {
  settings: UiSettings | null;
  loaded: boolean;
  loading: boolean;
  error: string | null;
  load: () => Promise<void>;
  saveColumnSets: (text: string) => Promise<void>;
}

export const useNotifyStore = create<UiSettingsState>()((set, get) => ({
  settings: null,
  loaded: false,
  loading: false,
  error: null,

  load: async () => {
    if (get().loading) return;
    set({ loading: true });
    try {
      const settings = (await api.getUiSettings()) as UiSettings;
      set({ settings, loaded: true, loading: false, error: null });
    } catch (reason) {
      set({ loaded: true, loading: false, error: errorText(reason) });
    }
  },

  saveColumnSets: async (text) => {
    const current = get().settings ?? { closeToTray: false, overviewLayout: null, columnSets: null };
    set({ settings: { ...current, columnSets: text } });
    try {
      await api.setUiSetting('devices.column_sets', text);
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },
}));
