import { create } from 'zustand';
import { call } from '../ipc/commands';
import { errorText } from '../shell/errors';
import { tr } from '../shell/i18n';
import { byPlatform } from '../shell/platform';
import type { NotificationRule, TrayState, Trigger, UiSettings } from '../shell/wire.gen';
export type TriggerKind = Trigger['kind'];

// Notification rules, the UI settings rows, the tray and the login item: loaded once per
// page load by whichever screen needs them first.

interface NotifyState {
  rules: NotificationRule[];
  settings: UiSettings;
  tray: TrayState;
  autostart: boolean;
  /** Close to tray was on when the page loaded: the program then made its icon at start. */
  trayAtLoad: boolean;
  loaded: boolean;
  loading: boolean;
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
  loading: false,
  error: null as string | null,
  testResult: null as string | null,
};

/**
 * Rule lists are sent one at a time, the newest once the one on its way is answered (a
 * list overtaken meanwhile is never sent): each command carries the whole list, and two
 * sent side by side may reach the program in either order, so the last edit could lose.
 */
const ruleSaves = {
  /** The list the program holds, as far as the page knows. */
  held: [] as NotificationRule[],
  /** The newest list not yet sent. */
  wanted: null as NotificationRule[] | null,
  /** Settles when the list on its way is answered. */
  sending: null as Promise<void> | null,
};

export const useNotifyStore = create<NotifyState>()((set, get) => ({
  ...INITIAL,

  load: async () => {
    if (get().loaded || get().loading) return;
    set({ loading: true });
    // Each part is taken when it answers: a rule list that cannot be read must not cost the
    // stored layout or column sets. The first rejection becomes the store's error.
    const [rules, settings, tray, autostart] = await Promise.allSettled([
      call('notify_rules'),
      call('get_ui_settings'),
      call('tray_state'),
      call('autostart_state'),
    ]);
    const failed = [rules, settings, tray, autostart].find((r) => r.status === 'rejected');
    const shownSettings = settings.status === 'fulfilled' ? { ...INITIAL.settings, ...settings.value } : INITIAL.settings;
    set({
      rules: rules.status === 'fulfilled' && Array.isArray(rules.value) ? rules.value : [],
      settings: shownSettings,
      tray: tray.status === 'fulfilled' ? { ...INITIAL.tray, ...tray.value } : INITIAL.tray,
      autostart: autostart.status === 'fulfilled' && autostart.value === true,
      trayAtLoad: shownSettings.closeToTray === true,
      loaded: true,
      loading: false,
      error: failed ? errorText(failed.reason) : null,
    });
  },

  saveRules: async (rules) => {
    // With nothing on its way, the list shown is the one the program holds.
    if (ruleSaves.sending === null && ruleSaves.wanted === null) ruleSaves.held = get().rules;
    set({ rules, error: null });
    ruleSaves.wanted = rules;
    while (ruleSaves.sending !== null) await ruleSaves.sending;
    // A newer list came while this one waited: that one is sent, this one never.
    if (ruleSaves.wanted !== rules) return;
    ruleSaves.wanted = null;
    const sent = call('notify_set_rules', { rules });
    const mine = sent.then(
      () => undefined,
      () => undefined,
    );
    ruleSaves.sending = mine;
    try {
      await sent;
      ruleSaves.held = rules;
    } catch (reason) {
      // The list shown goes back to the program's, unless a newer one is about to be sent.
      if (ruleSaves.wanted === null) set({ rules: ruleSaves.held, error: errorText(reason) });
      else set({ error: errorText(reason) });
    } finally {
      if (ruleSaves.sending === mine) ruleSaves.sending = null;
    }
  },

  sendTest: async () => {
    set({ testResult: null, error: null });
    try {
      await call('notify_send_test');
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
      await call('set_ui_setting', { key: 'ui.close_to_tray', value: enabled ? 'true' : 'false' });
      set((s) => ({ settings: { ...s.settings, closeToTray: enabled }, tray: { ...s.tray, enabled }, error: null }));
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  saveLayout: async (layout) => {
    set((s) => ({ settings: { ...s.settings, overviewLayout: layout } }));
    try {
      await call('set_ui_setting', { key: 'overview.widget_layout', value: layout });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  saveColumnSets: async (columnSets) => {
    set((s) => ({ settings: { ...s.settings, columnSets } }));
    try {
      await call('set_ui_setting', { key: 'devices.column_sets', value: columnSets });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  togglePause: async () => {
    try {
      const paused = (await call('tray_toggle_pause')) === true;
      set((s) => ({ tray: { ...s.tray, paused }, error: null }));
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  setAutostartEnabled: async (enabled) => {
    try {
      await call('set_autostart', { enabled });
      set({ autostart: enabled, error: null });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  clearError: () => set({ error: null, testResult: null }),
}));

export function resetNotifyStoreForTests(): void {
  useNotifyStore.setState({ ...INITIAL });
}
