import { create } from 'zustand';
import { call } from '../../../ipc/commands';
import { errorText } from '../../../shell/errors';
import type { LoadState } from '../../../stores/appStore';
import type { DetailTab, HexSource } from './types';
import type { DeviceDetails, Span } from '../../../shell/wire.gen';

interface DetailsState {
  deviceId: string | null;
  details: DeviceDetails | null;
  loadState: LoadState;
  error: string | null;
  activeTab: DetailTab;
  hexSource: HexSource;
  highlight: Span | null;

  load: (deviceId: string) => Promise<void>;
  refresh: () => Promise<void>;
  setActiveTab: (tab: DetailTab) => void;
  highlightSpan: (span: Span | null, source?: HexSource) => void;
  setHexSource: (source: HexSource) => void;
}

export const useDetailsStore = create<DetailsState>()((set, get) => ({
  deviceId: null,
  details: null,
  loadState: 'idle',
  error: null,
  activeTab: 'overview',
  hexSource: { kind: 'device' },
  highlight: null,

  load: async (deviceId) => {
    const s = get();
    if (s.deviceId === deviceId && s.loadState === 'ready') return;
    set({ deviceId, loadState: 'loading', error: null, highlight: null });
    try {
      const details = await call('get_device_details', { deviceId });
      if (get().deviceId !== deviceId) return;
      set({ details, loadState: 'ready', error: null });
    } catch (reason) {
      if (get().deviceId !== deviceId) return;
      set({ details: null, loadState: 'error', error: errorText(reason) });
    }
  },

  refresh: async () => {
    const deviceId = get().deviceId;
    if (deviceId === null) return;
    set({ loadState: 'loading', error: null });
    try {
      const details = await call('device_refresh_descriptors', { deviceId });
      if (get().deviceId !== deviceId) return;
      set({ details, loadState: 'ready', error: null });
    } catch (reason) {
      if (get().deviceId !== deviceId) return;
      set({ loadState: 'error', error: errorText(reason) });
    }
  },

  setActiveTab: (activeTab) => set({ activeTab }),
  highlightSpan: (span, source) => set(source ? { highlight: span, hexSource: source } : { highlight: span }),
  setHexSource: (hexSource) => set({ hexSource, highlight: null }),
}));
