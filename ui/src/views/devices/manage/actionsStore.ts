import { create } from 'zustand';
import { call } from '../../../ipc/commands';
import { errorText } from '../../../shell/errors';
import { tr } from '../../../shell/i18n';
import type { ActionCapabilities, ActionId, ActionResult, UserMeta } from '../../../shell/wire.gen';

export const ACTION_IDS = ['eject', 'disable', 'enable', 'restart', 'cyclePort'] as const;

interface PendingAction {
  deviceId: string;
  deviceName: string;
  action: ActionId;
}

interface DeviceActionsState {
  capabilities: Record<string, ActionCapabilities>;
  capabilitiesError: { deviceId: string; message: string } | null;
  pending: PendingAction | null;
  lastResult: { deviceId: string; action: ActionId; result: ActionResult } | null;
  meta: UserMeta;
  error: string | null;
  feedbackHosts: number;

  loadCapabilities: (deviceId: string) => Promise<void>;
  loadMeta: () => Promise<void>;
  ask: (deviceId: string, deviceName: string, action: ActionId) => void;
  cancel: () => void;
  confirm: () => Promise<void>;
  clearResult: () => void;
  clearError: () => void;
  claimFeedback: () => () => void;
  rename: (deviceId: string, name: string | null) => Promise<void>;
  toggleFavorite: (deviceId: string) => Promise<void>;
}

export function resolveDeviceName(deviceId: string, fallback: string, meta: UserMeta): string {
  const entry = meta.customNames.find(([id]) => id === deviceId);
  return entry ? entry[1] : fallback;
}

export function customNameOf(deviceId: string, meta: UserMeta): string | null {
  return meta.customNames.find(([id]) => id === deviceId)?.[1] ?? null;
}

export const isFavorite = (deviceId: string, meta: UserMeta): boolean => meta.favorites.includes(deviceId);

export function actionResultText(action: ActionId, result: ActionResult): string {
  if (result.outcome === 'ok') {
    return action === 'eject' ? tr('Das Gerät kann jetzt abgezogen werden.', 'The device can now be unplugged.') : '';
  }
  return result.explanation;
}

export const useDeviceActionsStore = create<DeviceActionsState>()((set, get) => ({
  capabilities: {},
  capabilitiesError: null,
  pending: null,
  lastResult: null,
  meta: { customNames: [], favorites: [], groups: [] },
  error: null,
  feedbackHosts: 0,

  loadCapabilities: async (deviceId) => {
    if (get().capabilitiesError?.deviceId === deviceId) set({ capabilitiesError: null });
    try {
      const caps = await call('manage_capabilities', { deviceId });
      set((s) => ({ capabilities: { ...s.capabilities, [deviceId]: caps } }));
    } catch (reason) {
      set({ capabilitiesError: { deviceId, message: errorText(reason) } });
    }
  },

  loadMeta: async () => {
    try {
      set({ meta: await call('get_user_meta') });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  ask: (deviceId, deviceName, action) => set({ pending: { deviceId, deviceName, action }, lastResult: null, error: null }),
  cancel: () => set({ pending: null }),

  confirm: async () => {
    const pending = get().pending;
    if (pending === null) return;
    set({ pending: null, error: null });
    try {
      const result =
        pending.action === 'eject'
          ? await call('manage_eject', { deviceId: pending.deviceId })
          : await call('manage_device_action', { deviceId: pending.deviceId, action: pending.action });
      set({ lastResult: { deviceId: pending.deviceId, action: pending.action, result } });
      void get().loadCapabilities(pending.deviceId);
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  clearResult: () => set({ lastResult: null }),
  clearError: () => set({ error: null }),

  claimFeedback: () => {
    set((s) => ({ feedbackHosts: s.feedbackHosts + 1 }));
    let released = false;
    return () => {
      if (released) return;
      released = true;
      set((s) => ({ feedbackHosts: Math.max(0, s.feedbackHosts - 1) }));
    };
  },

  rename: async (deviceId, name) => {
    set({ error: null });
    try {
      await call('set_device_custom_name', { deviceId, name });
      await get().loadMeta();
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  toggleFavorite: async (deviceId) => {
    set({ error: null });
    try {
      await call('set_device_favorite', { deviceId, favorite: !isFavorite(deviceId, get().meta) });
      await get().loadMeta();
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },
}));
