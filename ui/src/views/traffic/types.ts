export type { ProxyKind, Activity, TrafficMetrics, TelemetryFrame, TrafficRow, TopTalker, TierAvailability, CaptureCapabilityState, TrafficOverview, CaptureState, SeriesPoint, TrafficHistoryPoint, TrafficHistory, HistoryDeviceEntry } from '../../ipc/wire/traffic';

