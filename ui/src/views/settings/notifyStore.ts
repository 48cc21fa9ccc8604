// The notification rules, the small UI settings rows and the tray state, loaded
// once per page life by whichever screen needs them first.
import { create } from 'zustand';
import { api } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { byPlatform } from '../../shell/platform';
import type { NotificationRule } from './logic';

export interface UiSettings {
  closeToTray: boolean;
  overviewLayout: string | null;
  columnSets: string | null;
}

export interface TrayState {
  enabled: boolean;
  paused: boolean;
}

interface NotifyState {
  rules: NotificationRule[];
  settings: UiSettings;
  tray: TrayState;
  autostart: boolean;
  /** Close to tray was on when the page loaded: the program then made its icon at start. */
  trayAtLoad: boolean;
  loaded: boolean;
  error: string | null;
  testResult: string | null;
  load: () => Promise<void>;
  saveRules: (rules: NotificationRule[]) => Promise<void>;
  sendTest: () => Promise<void>;
  setCloseToTray: (enabled: boolean) => Promise<void>;
  saveLayout: (layout: string) => Promise<void>;
  saveColumnSets: (columnSets: string) => Promise<void>;
  togglePause: () => Promise<void>;
  setAutostartEnabled: (enabled: boolean) => Promise<void>;
  clearError: () => void;
}

const INITIAL = {
  rules: [] as NotificationRule[],
  settings: { closeToTray: false, overviewLayout: null, columnSets: null } as UiSettings,
  tray: { enabled: false, paused: false } as TrayState,
  autostart: false,
  trayAtLoad: false,
  loaded: false,
  error: null as string | null,
  testResult: null as string | null,
};

let loading: Promise<void> | null = null;

export const useNotifyStore = create<NotifyState>()((set, get) => ({
  ...INITIAL,

  load: () => {
    if (get().loaded) return Promise.resolve();
    if (loading === null) {
      loading = (async () => {
        try {
          const [rules, settings, tray, autostart] = await Promise.all([
            api.notifyRules(),
            api.getUiSettings(),
            api.trayState(),
            api.autostartState(),
          ]);
          set({
            rules: (rules as NotificationRule[]) ?? [],
            settings: settings as UiSettings,
            tray: tray as TrayState,
            autostart: autostart === true,
            trayAtLoad: (settings as UiSettings).closeToTray === true,
            loaded: true,
            error: null,
          });
        } catch (reason) {
          set({ loaded: true, error: errorText(reason) });
        }
      })();
    }
    return loading;
  },

  saveRules: async (rules) => {
    const before = get().rules;
    set({ rules, error: null });
    try {
      await api.notifySetRules(rules);
    } catch (reason) {
      set({ rules: before, error: errorText(reason) });
    }
  },

  sendTest: async () => {
    set({ testResult: null, error: null });
    try {
      await api.notifySendTest();
      set({
        testResult: byPlatform(
          tr(
            'Hinweis verschickt. Kommt keiner an, prüfen Sie die Benachrichtigungseinstellungen von Windows.',
            'Notification sent. If none arrives, check the Windows notification settings.',
          ),
          tr(
            'Hinweis verschickt. Kommt keiner an, prüfen Sie die Mitteilungen in den Systemeinstellungen.',
            'Notification sent. If none arrives, check Notifications in System Settings.',
          ),
        ),
      });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  setCloseToTray: async (enabled) => {
    try {
      await api.setUiSetting('ui.close_to_tray', enabled ? 'true' : 'false');
      set((s) => ({ settings: { ...s.settings, closeToTray: enabled }, tray: { ...s.tray, enabled }, error: null }));
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  saveLayout: async (layout) => {
    set((s) => ({ settings: { ...s.settings, overviewLayout: layout } }));
    try {
      await api.setUiSetting('overview.widget_layout', layout);
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  saveColumnSets: async (columnSets) => {
    set((s) => ({ settings: { ...s.settings, columnSets } }));
    try {
      await api.setUiSetting('devices.column_sets', columnSets);
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  togglePause: async () => {
    try {
      const paused = (await api.trayTogglePause()) === true;
      set((s) => ({ tray: { ...s.tray, paused }, error: null }));
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  setAutostartEnabled: async (enabled) => {
    try {
      await api.setAutostart(enabled);
      set({ autostart: enabled, error: null });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  clearError: () => set({ error: null, testResult: null }),
}));

export function resetNotifyStoreForTests(): void {
  loading = null;
  useNotifyStore.setState({ ...INITIAL });
}
