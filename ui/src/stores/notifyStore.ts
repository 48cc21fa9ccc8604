import { create } from 'zustand';
import { api } from '../ipc/commands';
import { errorText } from '../shell/errors';

// Notification rules, the UI settings rows, the tray and the login item: loaded once per
// page load by whichever screen needs them first.

export interface UiSettings {
  closeToTray: boolean;
  overviewLayout: string | null;
  columnSets: string | null;
}

interface NotifyState {
  rules: unknown[];
  settings: UiSettings;
  tray: unknown | null;
  autostart: unknown | null;
  loaded: boolean;
  loading: boolean;
  error: string | null;
  load: () => Promise<void>;
  saveLayout: (text: string) => Promise<void>;
}

const INITIAL_SETTINGS: UiSettings = { closeToTray: false, overviewLayout: null, columnSets: null };

export const useNotifyStore = create<NotifyState>()((set, get) => ({
  rules: [],
  settings: INITIAL_SETTINGS,
  tray: null,
  autostart: null,
  loaded: false,
  loading: false,
  error: null,

  load: async () => {
    if (get().loading) return;
    set({ loading: true });
    try {
      const [rules, settings, tray, autostart] = await Promise.all([
        api.notifyRules(),
        api.getUiSettings(),
        api.trayState(),
        api.autostartState(),
      ]);
      set({
        rules: Array.isArray(rules) ? rules : [],
        settings: { ...INITIAL_SETTINGS, ...(settings as Partial<UiSettings>) },
        tray,
        autostart,
        loaded: true,
        loading: false,
        error: null,
      });
    } catch (reason) {
      set({ loaded: true, loading: false, error: errorText(reason) });
    }
  },

  saveLayout: async (text) => {
    set((s) => ({ settings: { ...s.settings, overviewLayout: text } }));
    try {
      await api.setUiSetting('overview.widget_layout', text);
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },
}));

export function resetNotifyStoreForTests(): void {
  useNotifyStore.setState({
    rules: [],
    settings: INITIAL_SETTINGS,
    tray: null,
    autostart: null,
    loaded: false,
    loading: false,
    error: null,
  });
}
