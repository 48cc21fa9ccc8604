// The types the declaration of the commands names for arguments, answers and
// channel messages, gathered under one name each for the generated client
// (commandMap.gen.ts imports them from wire.gen.ts, written from the same declaration).

export type { DeviceGroup, SchedulesView, Usb4Status } from '../shell/wire.gen';

export type { AppConfig, AppInfo, BusSnapshot, CaptureStatus, ConfigAnswer, EventFrame } from '../shell/types';
export type { Language } from '../shell/i18n';
export type { FlatDeviceRow } from './wire/devices';
export type { DeviceDetails } from './wire/deviceDetails';
export type { ActionCapabilities, ActionResult, UserMeta } from './wire/deviceActions';
export type { BenchmarkPlan, BenchmarkRun, BenchmarkState, VolumeView } from './wire/benchmark';
export type { PhysicalTopology } from './wire/topology';
export type { HubPowerFacts, PowerHistory, SystemPowerFacts } from './wire/power';
export type {
  CaptureCapabilityState,
  CaptureState,
  HistoryDeviceEntry,
  TelemetryFrame,
  TrafficHistory,
  TrafficOverview,
} from './wire/traffic';
export type { HistoryTimeline, ObservationRow, RecordedDeviceRow } from './wire/history';
export type { AssistantView, DiagnosticsView } from './wire/diagnostics';
export type { NotificationRule, TrayState, UiSettings } from './wire/notify';
export type { UpdateAnswer } from './wire/update';
export type { PerfStatsReport, StorageInfo, WipeSummary } from './wire/settings';
export type { ExportCapabilities, ExportOutcome, ExportRequest, LastRun, PickedFolder, Schedule } from './wire/export';
