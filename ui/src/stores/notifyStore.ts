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
    // Each part is taken when it answers: a rule list that cannot be read must not cost the
    // stored layout or column sets. The first rejection becomes the store's error.
    const [rules, settings, tray, autostart] = await Promise.allSettled([
      api.notifyRules(),
      api.getUiSettings(),
      api.trayState(),
      api.autostartState(),
    ]);
    const failed = [rules, settings, tray, autostart].find((r) => r.status === 'rejected');
    set({
      rules: rules.status === 'fulfilled' && Array.isArray(rules.value) ? rules.value : [],
      settings: settings.status === 'fulfilled' ? { ...INITIAL_SETTINGS, ...(settings.value as Partial<UiSettings>) } : INITIAL_SETTINGS,
      tray: tray.status === 'fulfilled' ? tray.value : null,
      autostart: autostart.status === 'fulfilled' ? autostart.value : null,
      loaded: true,
      loading: false,
      error: failed ? errorText(failed.reason) : null,
    });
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
