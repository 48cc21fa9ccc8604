// Traffic figures, the capture state and the traffic history as the backend answers them.

export type {
  Activity,
  CaptureCapabilityState,
  CaptureState,
  HistoryDeviceEntry,
  ProxyKind,
  TelemetryFrame,
  TierAvailability,
  TopTalker,
  TrafficHistory,
  TrafficHistoryPoint,
  TrafficMetrics,
  TrafficOverview,
  TrafficRow,
} from '../../shell/wire.gen';

/**
 * One second of total throughput; `t` in whole seconds since the epoch. `estimated` marks a
 * second whose bytes were spread from a longer counter interval rather than counted in it.
 */
export interface SeriesPoint {
  t: number;
  rxBytes: number;
  txBytes: number;
  estimated?: boolean;
}
