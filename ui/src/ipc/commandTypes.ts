// The types the declaration of the commands names for arguments, answers and
// channel messages, gathered under one name each for the generated client
// (commandMap.gen.ts). Answers that no other module describes are declared here.

import type { Schedule, LastRun } from './wire/export';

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

/** A group of devices the user made. */
export interface DeviceGroup {
  groupId: number;
  name: string;
  color: string | null;
  sortOrder: number;
  memberCount: number;
}

/** The export schedules and the last run of each. */
export interface SchedulesView {
  schedules: Schedule[];
  runs: LastRun[];
}

/** USB4 routers; this system has none to report. */
export interface Usb4Status {
  availability: { state: 'noUsb4Hardware' };
  routers: never[];
  snapshot: null;
}
