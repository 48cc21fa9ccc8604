// The traffic records the view works with; their shapes are those the backend answers.
export type {
  ProxyKind,
  Activity,
  TrafficMetrics,
  TelemetryFrame,
  TrafficRow,
  TopTalker,
  TierAvailability,
  CaptureCapabilityState,
  TrafficOverview,
  CaptureState,
  SeriesPoint,
  TrafficHistoryPoint,
  TrafficHistory,
  HistoryDeviceEntry,
} from '../../ipc/wire/traffic';
