// Written by scripts/gen-commands.mjs from app/src/commands/commands.json: edit
// that file and run `npm run gen:commands`.

import type { Channel } from './ipc';
import type {
  ActionCapabilities,
  ActionResult,
  AppConfig,
  AppInfo,
  AssistantView,
  BenchmarkPlan,
  BenchmarkRun,
  BenchmarkState,
  BusSnapshot,
  CaptureCapabilityState,
  CaptureState,
  CaptureStatus,
  ConfigAnswer,
  DeviceDetails,
  DeviceGroup,
  DiagnosticsView,
  EventFrame,
  ExportCapabilities,
  ExportOutcome,
  ExportRequest,
  FlatDeviceRow,
  HistoryDeviceEntry,
  HistoryTimeline,
  HubPowerFacts,
  Language,
  LastRun,
  NotificationRule,
  ObservationRow,
  PerfStatsReport,
  PhysicalTopology,
  PickedFolder,
  PowerHistory,
  RecordedDeviceRow,
  Schedule,
  SchedulesView,
  StorageInfo,
  SystemPowerFacts,
  TelemetryFrame,
  TrafficHistory,
  TrafficOverview,
  TrayState,
  UiSettings,
  UpdateAnswer,
  Usb4Status,
  UserMeta,
  VolumeView,
  WipeSummary,
} from '../shell/wire.gen';

/** Every command: its arguments (a key with ? may be left out) and its answer. */
export interface Commands {
  ui_language: { args: Record<string, never>; result: Language };
  demo_stage: { args: Record<string, never>; result: null };
  get_bus_snapshot: { args: Record<string, never>; result: BusSnapshot };
  rescan_bus: { args: Record<string, never>; result: BusSnapshot };
  get_physical_topology: { args: Record<string, never>; result: PhysicalTopology };
  get_app_info: { args: Record<string, never>; result: AppInfo };
  get_device_rows: { args: Record<string, never>; result: FlatDeviceRow[] };
  get_storage_info: { args: Record<string, never>; result: StorageInfo };
  history_sources: { args: Record<string, never>; result: never[] };
  history_run_import: { args: Record<string, never>; result: null };
  history_recorded: { args: Record<string, never>; result: RecordedDeviceRow[] };
  history_device_sessions: { args: { deviceId: string }; result: ObservationRow[] };
  history_timeline: { args: { fromMs: number; toMs: number }; result: HistoryTimeline };
  history_forget_device: { args: { deviceId: string }; result: null };
  storage_wipe_all: { args: Record<string, never>; result: WipeSummary };
  get_system_power: { args: Record<string, never>; result: SystemPowerFacts };
  set_view_visibility: { args: { view: string; visible: boolean }; result: null };
  get_power_budgets: { args: Record<string, never>; result: HubPowerFacts[] };
  get_usb4_status: { args: Record<string, never>; result: Usb4Status };
  get_traffic_tiers: { args: Record<string, never>; result: CaptureCapabilityState };
  get_traffic_overview: { args: Record<string, never>; result: TrafficOverview };
  subscribe_telemetry: { args: { channel: Channel<TelemetryFrame> }; result: null };
  unsubscribe_telemetry: { args: { channelId: number }; result: null };
  traffic_reset_totals: { args: { deviceId?: string | null }; result: null };
  capture_state: { args: Record<string, never>; result: CaptureState };
  capture_stop_tier_b: { args: Record<string, never>; result: null };
  capture_request_tier_b: { args: { includeLegacy?: boolean }; result: null };
  capture_request_tier_c: { args: { deviceIndex?: number }; result: null };
  capture_stop_tier_c: { args: Record<string, never>; result: null };
  capture_pcap_interfaces: { args: Record<string, never>; result: number[] };
  traffic_history: { args: { deviceId?: string | null; fromMs: number; toMs: number }; result: TrafficHistory };
  traffic_history_devices: { args: { fromMs: number; toMs: number }; result: HistoryDeviceEntry[] };
  power_history: { args: { fromMs: number; toMs: number }; result: PowerHistory };
  diagnostics_list: { args: Record<string, never>; result: DiagnosticsView };
  diagnostics_run_now: { args: Record<string, never>; result: DiagnosticsView };
  diagnostics_set_state: { args: { findingId: number; stateName: string; snoozeDays?: number | null }; result: null };
  diagnostics_assistant_start: { args: { symptom: string }; result: AssistantView | null };
  diagnostics_assistant_pick_device: { args: { deviceId: string }; result: AssistantView | null };
  diagnostics_assistant_continue: { args: { performed: boolean }; result: AssistantView | null };
  diagnostics_assistant_abort: { args: Record<string, never>; result: AssistantView | null };
  diagnostics_assistant_step: { args: Record<string, never>; result: AssistantView | null };
  manage_capabilities: { args: { deviceId: string }; result: ActionCapabilities };
  manage_eject: { args: { deviceId: string }; result: ActionResult };
  manage_device_action: { args: { deviceId: string; action: string }; result: ActionResult };
  set_device_custom_name: { args: { deviceId: string; name?: string | null }; result: null };
  set_device_favorite: { args: { deviceId: string; favorite: boolean }; result: null };
  create_device_group: { args: { name: string; color?: string | null }; result: DeviceGroup[] };
  delete_device_group: { args: { groupId: number }; result: DeviceGroup[] };
  assign_device_group: { args: { groupId: number; deviceId: string; member: boolean }; result: null };
  list_device_groups: { args: Record<string, never>; result: DeviceGroup[] };
  get_user_meta: { args: Record<string, never>; result: UserMeta };
  get_device_details: { args: { deviceId: string }; result: DeviceDetails };
  device_refresh_descriptors: { args: { deviceId: string }; result: DeviceDetails };
  subscribe_events: { args: { channel: Channel<EventFrame> }; result: null };
  subscribe_snapshots: { args: { channel: Channel<BusSnapshot> }; result: null };
  subscribe_capture_status: { args: { channel: Channel<CaptureStatus> }; result: null };
  notify_rules: { args: Record<string, never>; result: NotificationRule[] };
  notify_set_rules: { args: { rules: NotificationRule[] }; result: null };
  notify_send_test: { args: Record<string, never>; result: null };
  get_ui_settings: { args: Record<string, never>; result: UiSettings };
  set_ui_setting: { args: { key: string; value: string }; result: null };
  tray_state: { args: Record<string, never>; result: TrayState };
  tray_toggle_pause: { args: Record<string, never>; result: boolean };
  autostart_state: { args: Record<string, never>; result: boolean };
  set_autostart: { args: { enabled: boolean }; result: null };
  export_capabilities: { args: Record<string, never>; result: ExportCapabilities };
  export_default_target: { args: { request: ExportRequest }; result: string };
  run_export: { args: { request: ExportRequest; target: string }; result: ExportOutcome };
  export_reveal: { args: { path: string }; result: null };
  open_manual_pdf: { args: { html: string }; result: string };
  open_third_party_licenses: { args: Record<string, never>; result: string };
  open_external_link: { args: { url: string }; result: null };
  export_schedules_get: { args: Record<string, never>; result: SchedulesView };
  export_schedules_set: { args: { schedules: Schedule[] }; result: null };
  export_schedule_pick_folder: { args: { current?: string | null }; result: PickedFolder | null };
  export_schedule_run_now: { args: { id: string }; result: LastRun };
  get_config: { args: Record<string, never>; result: ConfigAnswer };
  set_config: { args: { config: AppConfig }; result: ConfigAnswer };
  open_config_folder: { args: Record<string, never>; result: null };
  benchmark_volumes: { args: Record<string, never>; result: VolumeView[] };
  benchmark_state: { args: Record<string, never>; result: BenchmarkState };
  benchmark_start: { args: { volume: string; plan: BenchmarkPlan }; result: BenchmarkState };
  benchmark_cancel: { args: Record<string, never>; result: boolean };
  benchmark_history: { args: { deviceId: string; limit?: number }; result: BenchmarkRun[] };
  perf_stats: { args: Record<string, never>; result: PerfStatsReport };
  perf_stats_reset: { args: Record<string, never>; result: null };
  perf_stats_export: { args: Record<string, never>; result: string };
  perf_mark_interactive: { args: Record<string, never>; result: number | null };
  update_check: { args: Record<string, never>; result: UpdateAnswer };
  update_install: { args: Record<string, never>; result: null };
}

/** The commands that open a push channel, with the message type the channel carries. */
export interface ChannelMessages {
  subscribe_telemetry: TelemetryFrame;
  subscribe_events: EventFrame;
  subscribe_snapshots: BusSnapshot;
  subscribe_capture_status: CaptureStatus;
}
