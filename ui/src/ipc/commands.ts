import { invoke } from './ipc';
import type { Commands } from './commandMap.gen';

// The typed client of the backend commands: `call` takes a command's declared
// arguments and answers its declared result (both from commandMap.gen.ts), and
// `api` has one function per command the page uses; a command without one is called through `call`.

type CommandName = keyof Commands;
type CommandArgs<K extends CommandName> = Commands[K]['args'];
type CommandResult<K extends CommandName> = Commands[K]['result'];

type ArgsParameter<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** Calls a command with its declared arguments; answers its declared result. */
export function call<K extends CommandName>(name: K, ...args: ArgsParameter<K>): Promise<CommandResult<K>> {
  return invoke<CommandResult<K>>(name, args[0] ?? {});
}

type Id = string;
type Arg<K extends CommandName, Key extends keyof CommandArgs<K>> = CommandArgs<K>[Key];

export const api = {
  // page shell
  demoStage: () => call('demo_stage'),
  getBusSnapshot: () => call('get_bus_snapshot'),
  rescanBus: () => call('rescan_bus'),
  getAppInfo: () => call('get_app_info'),
  subscribeSnapshots: (channel: Arg<'subscribe_snapshots', 'channel'>) => call('subscribe_snapshots', { channel }),
  subscribeEvents: (channel: Arg<'subscribe_events', 'channel'>) => call('subscribe_events', { channel }),
  subscribeCaptureStatus: (channel: Arg<'subscribe_capture_status', 'channel'>) => call('subscribe_capture_status', { channel }),
  getConfig: () => call('get_config'),
  setConfig: (config: Arg<'set_config', 'config'>) => call('set_config', { config }),
  openConfigFolder: () => call('open_config_folder'),
  perfMarkInteractive: () => call('perf_mark_interactive'),
  setViewVisibility: (view: string, visible: boolean) => call('set_view_visibility', { view, visible }),

  // devices, details, management
  getDeviceRows: () => call('get_device_rows'),
  getDeviceDetails: (deviceId: Id) => call('get_device_details', { deviceId }),
  deviceRefreshDescriptors: (deviceId: Id) => call('device_refresh_descriptors', { deviceId }),
  getUserMeta: () => call('get_user_meta'),
  setDeviceCustomName: (deviceId: Id, name: string | null) => call('set_device_custom_name', { deviceId, name }),
  setDeviceFavorite: (deviceId: Id, favorite: boolean) => call('set_device_favorite', { deviceId, favorite }),
  manageCapabilities: (deviceId: Id) => call('manage_capabilities', { deviceId }),
  manageEject: (deviceId: Id) => call('manage_eject', { deviceId }),
  manageDeviceAction: (deviceId: Id, action: string) => call('manage_device_action', { deviceId, action }),

  // topology, power
  getPhysicalTopology: () => call('get_physical_topology'),
  getSystemPower: () => call('get_system_power'),
  getPowerBudgets: () => call('get_power_budgets'),
  powerHistory: (fromMs: number, toMs: number) => call('power_history', { fromMs, toMs }),

  // traffic
  getTrafficOverview: () => call('get_traffic_overview'),
  captureState: () => call('capture_state'),
  capturePcapInterfaces: () => call('capture_pcap_interfaces'),
  captureRequestTierB: (includeLegacy = false) => call('capture_request_tier_b', { includeLegacy }),
  captureStopTierB: () => call('capture_stop_tier_b'),
  captureRequestTierC: (deviceIndex = 1) => call('capture_request_tier_c', { deviceIndex }),
  captureStopTierC: () => call('capture_stop_tier_c'),
  subscribeTelemetry: (channel: Arg<'subscribe_telemetry', 'channel'>) => call('subscribe_telemetry', { channel }),
  unsubscribeTelemetry: (channelId: number) => call('unsubscribe_telemetry', { channelId }),
  trafficResetTotals: (deviceId: Id | null) => call('traffic_reset_totals', { deviceId }),
  trafficHistory: (fromMs: number, toMs: number, deviceId: Id | null = null) =>
    call('traffic_history', { deviceId, fromMs, toMs }),
  trafficHistoryDevices: (fromMs: number, toMs: number) => call('traffic_history_devices', { fromMs, toMs }),

  // history
  historyRecorded: () => call('history_recorded'),
  historyDeviceSessions: (deviceId: Id) => call('history_device_sessions', { deviceId }),
  historyTimeline: (fromMs: number, toMs: number) => call('history_timeline', { fromMs, toMs }),
  historyForgetDevice: (deviceId: Id) => call('history_forget_device', { deviceId }),

  // diagnostics
  diagnosticsList: () => call('diagnostics_list'),
  diagnosticsRunNow: () => call('diagnostics_run_now'),
  diagnosticsSetState: (findingId: number, stateName: string, snoozeDays: number | null = null) =>
    call('diagnostics_set_state', { findingId, stateName, snoozeDays }),
  diagnosticsAssistantStart: (symptom: string) => call('diagnostics_assistant_start', { symptom }),
  diagnosticsAssistantPickDevice: (deviceId: Id) => call('diagnostics_assistant_pick_device', { deviceId }),
  diagnosticsAssistantContinue: (performed: boolean) => call('diagnostics_assistant_continue', { performed }),
  diagnosticsAssistantAbort: () => call('diagnostics_assistant_abort'),

  // notifications, tray, update
  notifyRules: () => call('notify_rules'),
  notifySetRules: (rules: Arg<'notify_set_rules', 'rules'>) => call('notify_set_rules', { rules }),
  notifySendTest: () => call('notify_send_test'),
  getUiSettings: () => call('get_ui_settings'),
  setUiSetting: (key: string, value: string) => call('set_ui_setting', { key, value }),
  trayState: () => call('tray_state'),
  trayTogglePause: () => call('tray_toggle_pause'),
  autostartState: () => call('autostart_state'),
  setAutostart: (enabled: boolean) => call('set_autostart', { enabled }),
  updateCheck: () => call('update_check'),
  updateInstall: () => call('update_install'),

  // benchmark
  benchmarkVolumes: () => call('benchmark_volumes'),
  benchmarkState: () => call('benchmark_state'),
  benchmarkStart: (volume: string, plan: Arg<'benchmark_start', 'plan'>) => call('benchmark_start', { volume, plan }),
  benchmarkCancel: () => call('benchmark_cancel'),

  // settings
  getStorageInfo: () => call('get_storage_info'),
  storageWipeAll: () => call('storage_wipe_all'),
  perfStats: () => call('perf_stats'),
  perfStatsReset: () => call('perf_stats_reset'),
  perfStatsExport: () => call('perf_stats_export'),
  openThirdPartyLicenses: () => call('open_third_party_licenses'),

  // export
  exportCapabilities: () => call('export_capabilities'),
  exportDefaultTarget: (request: Arg<'export_default_target', 'request'>) => call('export_default_target', { request }),
  runExport: (request: Arg<'run_export', 'request'>, target: string) => call('run_export', { request, target }),
  exportReveal: (path: string) => call('export_reveal', { path }),
  exportSchedulesGet: () => call('export_schedules_get'),
  exportSchedulesSet: (schedules: Arg<'export_schedules_set', 'schedules'>) => call('export_schedules_set', { schedules }),
  exportSchedulePickFolder: (current: string | null) => call('export_schedule_pick_folder', { current }),
  exportScheduleRunNow: (id: string) => call('export_schedule_run_now', { id }),

  // manual, links
  openManualPdf: (html: string) => call('open_manual_pdf', { html }),
};
