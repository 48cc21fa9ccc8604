// The types the declaration of the commands names for arguments, answers and
// channel messages, gathered under one name each for the generated client
// (commandMap.gen.ts). Answers that no other module describes are declared here.

import type { Schedule, LastRun } from '../views/export/model';

export type { AppConfig, AppInfo, BusSnapshot, CaptureStatus, ConfigAnswer, EventFrame } from '../shell/types';
export type { Language } from '../shell/i18n';
export type { FlatDeviceRow } from '../views/devices/model';
export type { DeviceDetails } from '../views/devices/details/types';
export type { ActionCapabilities, ActionResult, UserMeta } from '../views/devices/manage/actionsStore';
export type { BenchmarkPlan, BenchmarkRun, BenchmarkState, VolumeView } from '../views/devices/benchmark/model';
export type { PhysicalTopology } from '../views/topology/graph';
export type { HubPowerFacts, SystemPowerFacts } from '../stores/powerStore';
export type { PowerHistory } from '../views/power/history';
export type {
  CaptureCapabilityState,
  CaptureState,
  HistoryDeviceEntry,
  TelemetryFrame,
  TrafficHistory,
  TrafficOverview,
} from '../views/traffic/types';
export type { HistoryTimeline, ObservationRow, RecordedDeviceRow } from '../views/history/model';
export type { AssistantView, DiagnosticsView } from '../views/diagnostics/model';
export type { TrayState, UiSettings } from '../stores/notifyStore';
export type { UpdateAnswer } from '../stores/updateStore';
export type { NotificationRule, PerfStatsReport, StorageInfo, WipeSummary } from '../views/settings/logic';
export type {
  ExportCapabilities,
  ExportOutcome,
  ExportRequest,
  LastRun,
  PickedFolder,
  Schedule,
} from '../views/export/model';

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
