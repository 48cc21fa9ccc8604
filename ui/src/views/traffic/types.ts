// The traffic records the view works with; their shapes are those the backend answers.
export type {
  TrafficMetrics,
  TelemetryFrame,
  TrafficRow,
  TopTalker,
  CaptureCapabilityState,
  TrafficOverview,
  CaptureState,
  SeriesPoint,
  TrafficHistoryPoint,
  TrafficHistory,
  HistoryDeviceEntry,
} from '../../ipc/wire/traffic';
