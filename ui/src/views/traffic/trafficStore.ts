import { create } from 'zustand';
import { Channel } from '../../ipc/ipc';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { mergeFrameIntoSeries, mergeLatest } from './series';
import type { SeriesPoint } from './types';
import type {
  CaptureCapabilityState,
  CaptureState,
  TelemetryFrame,
  TopTalker,
  TrafficMetrics,
  TrafficOverview,
  TrafficRow,
} from '../../shell/wire.gen';

interface TrafficState {
  capability: CaptureCapabilityState | null;
  rows: TrafficRow[];
  topTalkers: TopTalker[];
  series: SeriesPoint[];
  latest: Record<string, TrafficMetrics>;
  capturing: boolean;
  capture: CaptureState | null;
  pcapInterfaces: unknown[];
  pcapSetupOpen: boolean;
  error: string | null;

  load: () => Promise<void>;
  start: () => Promise<void>;
  stop: () => void;
  applyFrame: (frame: TelemetryFrame) => void;
  resetTotals: (deviceId?: string | null) => Promise<void>;
  requestTierB: () => Promise<void>;
  stopTierB: () => Promise<void>;
  requestTierC: (deviceIndex?: number) => Promise<void>;
  stopTierC: () => Promise<void>;
  showPcapSetup: (open: boolean) => void;
}

/** The one telemetry channel the page holds, or none. */
let held: Channel<TelemetryFrame> | null = null;

export const holdsTelemetryChannel = (): boolean => held !== null;

export const useTrafficStore = create<TrafficState>()((set, get) => {
  /** Runs one of the other edition's tier commands, then reloads. */
  const tierCommand = async (command: () => Promise<unknown>) => {
    try {
      await command();
    } catch (reason) {
      set({ error: errorText(reason) });
    }
    await get().load();
  };

  return {
    capability: null,
    rows: [],
    topTalkers: [],
    series: [],
    latest: {},
    capturing: false,
    capture: null,
    pcapInterfaces: [],
    pcapSetupOpen: false,
    error: null,

    load: async () => {
      let overview: TrafficOverview;
      let capture: CaptureState;
      try {
        [overview, capture] = await Promise.all([call('get_traffic_overview'), call('capture_state')]);
      } catch (reason) {
        set({ error: errorText(reason) });
        return;
      }
      let pcapInterfaces: unknown[] = [];
      if (capture?.pcap?.usable) {
        try {
          const list = await call('capture_pcap_interfaces');
          pcapInterfaces = Array.isArray(list) ? list : [];
        } catch {
          pcapInterfaces = [];
        }
      }
      set({
        rows: overview.rows ?? [],
        topTalkers: overview.topTalkers ?? [],
        capability: capture.capability ?? null,
        capture,
        pcapInterfaces,
        capturing: Boolean(overview.capturing) && held !== null,
        error: null,
      });
    },

    start: async () => {
      if (held !== null) return;
      const channel = new Channel<TelemetryFrame>();
      channel.onmessage = (frame) => {
        if (held === channel) get().applyFrame(frame);
      };
      held = channel;
      try {
        await call('subscribe_telemetry', { channel });
        if (held === channel) set({ capturing: true });
        else void call('unsubscribe_telemetry', { channelId: channel.id }).catch(() => {}); // left while subscribing
      } catch (reason) {
        if (held === channel) held = null;
        channel.close();
        set({ error: errorText(reason), capturing: false });
      }
    },

    stop: () => {
      const channel = held;
      if (channel === null) return;
      held = null;
      if (channel.isOpen) {
        void call('unsubscribe_telemetry', { channelId: channel.id }).catch(() => {});
      }
      channel.close();
      set({ capturing: false });
    },

    applyFrame: (frame) =>
      set((s) => ({
        latest: mergeLatest(s.latest, frame),
        series: mergeFrameIntoSeries(s.series, frame),
      })),

    resetTotals: async (deviceId = null) => {
      try {
        await call('traffic_reset_totals', { deviceId });
      } catch (reason) {
        set({ error: errorText(reason) });
        return;
      }
      await get().load();
    },

    requestTierB: () => tierCommand(() => call('capture_request_tier_b', { includeLegacy: false })),
    stopTierB: () => tierCommand(() => call('capture_stop_tier_b')),
    requestTierC: (deviceIndex = 1) => tierCommand(() => call('capture_request_tier_c', { deviceIndex })),
    stopTierC: () => tierCommand(() => call('capture_stop_tier_c')),
    showPcapSetup: (pcapSetupOpen) => set({ pcapSetupOpen }),
  };
});

/** Puts the store and the held channel back to the start (tests). */
export function resetTrafficStoreForTests(): void {
  held?.close();
  held = null;
  useTrafficStore.setState(useTrafficStore.getInitialState());
}
