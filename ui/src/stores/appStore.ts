import { create } from 'zustand';
import { Channel, connectionLost, watchConnection } from '../ipc/ipc';
import { call } from '../ipc/commands';
import { errorText, type LostReason } from '../shell/errors';
import {
  applyTheme,
  readStoredSidebarCollapsed,
  readStoredTheme,
  readStoredThemeSetting,
  resolveTheme,
  SIDEBAR_STORAGE_KEY,
  THEME_STORAGE_KEY,
  watchSystemScheme,
  writeStorage,
  type Theme,
  type ThemeSetting,
} from '../shell/theme';
import type { ViewId } from '../shell/viewIds';
import { useConfigStore } from './configStore';
import { useEventStore } from './eventStore';
import type { AppInfo, BusSnapshot, CaptureStatus, EventFrame } from '../shell/wire.gen';

export { VIEW_IDS, type ViewId } from '../shell/viewIds';

export type LoadState = 'idle' | 'loading' | 'ready' | 'error';

interface AppState {
  theme: Theme;
  themeSetting: ThemeSetting;
  themeChosenBeforeConfig: boolean;
  activeView: ViewId;
  settingsAnchor: string | null;
  sidebarCollapsed: boolean;
  paletteOpen: boolean;
  selectedDeviceId: string | null;
  snapshot: BusSnapshot | null;
  captureStatus: CaptureStatus | null;
  appInfo: AppInfo | null;
  loadState: LoadState;
  error: string | null;
  rescanning: boolean;
  rescanError: string | null;
  /** Why the program cannot be reached now; null while it answers. */
  connection: LostReason | null;

  setTheme: (setting: ThemeSetting) => void;
  syncThemeFromConfig: (setting: ThemeSetting) => void;
  adoptConfigTheme: (setting: ThemeSetting) => void;
  toggleTheme: () => void;
  setActiveView: (view: ViewId) => void;
  setSettingsAnchor: (anchor: string | null) => void;
  toggleSidebar: () => void;
  setPaletteOpen: (open: boolean) => void;
  selectDevice: (stableId: string | null) => void;
  dismissRescanError: () => void;
  loadSnapshot: () => Promise<void>;
  loadAppInfo: () => Promise<void>;
  rescan: () => Promise<void>;
  startLiveUpdates: () => Promise<void>;
  /** The program answers again: the bus, its info and the live channels anew. */
  reconnect: () => Promise<void>;
}

// A program started again counts its snapshots from the start: the first one
// after a reconnection replaces what is shown, whatever its number.
let seqFromAnotherRun = false;

/** A snapshot never replaces a newer one of the same run of the program. */
function newer(current: BusSnapshot | null, incoming: BusSnapshot): boolean {
  if (seqFromAnotherRun) {
    seqFromAnotherRun = false;
    return true;
  }
  return current === null || incoming.seq >= current.seq;
}

let liveStarted = false;
let liveChannels: Array<{ close(): void }> = [];
let stopSchemeWatch: (() => void) | null = null;

export const useAppStore = create<AppState>()((set, get) => ({
  theme: readStoredTheme(),
  themeSetting: readStoredThemeSetting(),
  themeChosenBeforeConfig: false,
  activeView: 'overview',
  settingsAnchor: null,
  sidebarCollapsed: readStoredSidebarCollapsed(),
  paletteOpen: false,
  selectedDeviceId: null,
  snapshot: null,
  captureStatus: null,
  appInfo: null,
  loadState: 'idle',
  connection: connectionLost(),
  error: null,
  rescanning: false,
  rescanError: null,

  setTheme: (setting) => {
    get().adoptConfigTheme(setting);
    const { config, update } = useConfigStore.getState();
    if (config === null) {
      set({ themeChosenBeforeConfig: true });
    } else if (config.general?.theme !== setting) {
      // Saved without row information: a failure is shown above the settings, not in a row.
      void update((c) => ({ ...c, general: { ...c.general, theme: setting } }));
    }
  },

  syncThemeFromConfig: (setting) => {
    const { themeChosenBeforeConfig, themeSetting } = get();
    if (themeChosenBeforeConfig) {
      set({ themeChosenBeforeConfig: false });
      get().setTheme(themeSetting);
    } else if (setting !== themeSetting) {
      get().adoptConfigTheme(setting);
    }
  },

  adoptConfigTheme: (setting) => {
    const theme = resolveTheme(setting);
    applyTheme(theme);
    writeStorage(THEME_STORAGE_KEY, setting);
    set({ theme, themeSetting: setting });
    followSystemScheme(setting === 'system');
  },

  toggleTheme: () => get().setTheme(get().theme === 'dark' ? 'light' : 'dark'),
  setActiveView: (view) => set({ activeView: view, paletteOpen: false }),
  setSettingsAnchor: (settingsAnchor) => set({ settingsAnchor }),
  toggleSidebar: () => {
    const next = !get().sidebarCollapsed;
    writeStorage(SIDEBAR_STORAGE_KEY, next ? 'true' : 'false');
    set({ sidebarCollapsed: next });
  },
  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  selectDevice: (selectedDeviceId) => set({ selectedDeviceId }),
  dismissRescanError: () => set({ rescanError: null }),

  loadSnapshot: async () => {
    set({ loadState: 'loading', error: null });
    try {
      const snapshot = await call('get_bus_snapshot');
      set((s) => ({
        snapshot: newer(s.snapshot, snapshot) ? snapshot : s.snapshot,
        loadState: 'ready',
        error: null,
      }));
    } catch (reason) {
      const sentence = errorText(reason);
      if (get().snapshot === null) set({ loadState: 'error', error: sentence });
      else set({ loadState: 'ready', rescanError: sentence });
    }
  },

  loadAppInfo: async () => {
    try {
      set({ appInfo: await call('get_app_info') });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  rescan: async () => {
    if (get().rescanning) return;
    if (get().snapshot === null) {
      set({ rescanning: true, rescanError: null, loadState: 'loading', error: null });
    } else {
      set({ rescanning: true, rescanError: null });
    }
    try {
      const snapshot = await call('rescan_bus');
      set((s) => ({
        snapshot: newer(s.snapshot, snapshot) ? snapshot : s.snapshot,
        loadState: 'ready',
        error: null,
        rescanning: false,
      }));
    } catch (reason) {
      const sentence = errorText(reason);
      if (get().snapshot === null) set({ rescanning: false, loadState: 'error', error: sentence });
      else set({ rescanning: false, rescanError: sentence });
    }
  },

  startLiveUpdates: async () => {
    if (liveStarted) return;
    liveStarted = true;
    await openLiveChannels();
  },

  reconnect: async () => {
    seqFromAnotherRun = true;
    set({ error: null, rescanError: null });
    const config = useConfigStore.getState();
    if (config.loaded) void config.load();
    await Promise.all([get().loadSnapshot(), get().loadAppInfo(), openLiveChannels()]);
  },
}));

/** Opens the snapshot, event and capture-status channels (closing those opened before). */
async function openLiveChannels(): Promise<void> {
  const set = useAppStore.setState;
  for (const channel of liveChannels) channel.close();
  liveChannels = [];
  try {
    const snapshots = new Channel<BusSnapshot>();
    liveChannels.push(snapshots);
    snapshots.onmessage = (snapshot) => {
      set((s) => (newer(s.snapshot, snapshot) ? { snapshot, loadState: 'ready', error: null } : {}));
    };
    await call('subscribe_snapshots', { channel: snapshots });
    const events = new Channel<EventFrame>();
    liveChannels.push(events);
    events.onmessage = (frame) => useEventStore.getState().ingest(frame);
    await call('subscribe_events', { channel: events });
  } catch (reason) {
    set({ error: errorText(reason) });
  }
  try {
    const capture = new Channel<CaptureStatus>();
    liveChannels.push(capture);
    capture.onmessage = (captureStatus) => set({ captureStatus });
    await call('subscribe_capture_status', { channel: capture });
  } catch {
    // the status bar then keeps saying "unknown"
  }
}

// A lost program is shown at once; when it answers again, the page takes it up.
watchConnection((lost) => {
  const was = useAppStore.getState().connection;
  useAppStore.setState({ connection: lost });
  if (lost === null && was !== null) void useAppStore.getState().reconnect();
});

/** While the setting is "system", a change of the system's colour scheme switches the page at once. */
function followSystemScheme(follow: boolean): void {
  stopSchemeWatch?.();
  stopSchemeWatch = null;
  if (!follow) return;
  stopSchemeWatch = watchSystemScheme(() => {
    if (useAppStore.getState().themeSetting !== 'system') return;
    const next = resolveTheme('system');
    applyTheme(next);
    useAppStore.setState({ theme: next });
  });
}

followSystemScheme(useAppStore.getState().themeSetting === 'system');

/** Lets tests start the live channels again on a fresh store. */
export function resetLiveUpdatesForTests(): void {
  liveStarted = false;
}
