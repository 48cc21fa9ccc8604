import { Channel, invoke } from './ipc';
import type { AppConfig, AppInfo, BusSnapshot, CaptureStatus, ConfigAnswer, EventFrame } from '../shell/types';

// One function per backend command; each passes exactly its argument keys.

type Id = string;

export const api = {
  // page shell
  uiLanguage: () => invoke<string>('ui_language'),
  demoStage: () => invoke<unknown>('demo_stage'),
  getBusSnapshot: () => invoke<BusSnapshot>('get_bus_snapshot'),
  rescanBus: () => invoke<BusSnapshot>('rescan_bus'),
  getAppInfo: () => invoke<AppInfo>('get_app_info'),
  subscribeSnapshots: (channel: Channel<BusSnapshot>) => invoke<null>('subscribe_snapshots', { channel }),
  subscribeEvents: (channel: Channel<EventFrame>) => invoke<null>('subscribe_events', { channel }),
  subscribeCaptureStatus: (channel: Channel<CaptureStatus>) => invoke<null>('subscribe_capture_status', { channel }),
  getConfig: () => invoke<ConfigAnswer>('get_config'),
  setConfig: (config: AppConfig) => invoke<{ config: AppConfig; problems: string[] }>('set_config', { config }),
  openConfigFolder: () => invoke<null>('open_config_folder'),
  perfMarkInteractive: () => invoke<null>('perf_mark_interactive'),
  setViewVisibility: (view: string, visible: boolean) => invoke<null>('set_view_visibility', { view, visible }),

  // devices, details, management
  getDeviceRows: () => invoke<unknown[]>('get_device_rows'),
  getDeviceDetails: (deviceId: Id) => invoke<unknown>('get_device_details', { deviceId }),
  deviceRefreshDescriptors: (deviceId: Id) => invoke<unknown>('device_refresh_descriptors', { deviceId }),
  getUserMeta: () => invoke<unknown>('get_user_meta'),
  setDeviceCustomName: (deviceId: Id, name: string | null) => invoke<unknown>('set_device_custom_name', { deviceId, name }),
  setDeviceFavorite: (deviceId: Id, favorite: boolean) => invoke<unknown>('set_device_favorite', { deviceId, favorite }),
  createDeviceGroup: (name: string, color: string) => invoke<unknown>('create_device_group', { name, color }),
  deleteDeviceGroup: (groupId: string) => invoke<unknown>('delete_device_group', { groupId }),
  assignDeviceGroup: (groupId: string, deviceId: Id, member: boolean) =>
    invoke<unknown>('assign_device_group', { groupId, deviceId, member }),
  manageCapabilities: (deviceId: Id) => invoke<unknown>('manage_capabilities', { deviceId }),
  manageEject: (deviceId: Id) => invoke<unknown>('manage_eject', { deviceId }),
  manageDeviceAction: (deviceId: Id, action: string) => invoke<unknown>('manage_device_action', { deviceId, action }),

  // topology, power
  getPhysicalTopology: () => invoke<unknown>('get_physical_topology'),
  getUsb4Status: () => invoke<unknown>('get_usb4_status'),
  getSystemPower: () => invoke<unknown>('get_system_power'),
  getPowerBudgets: () => invoke<unknown>('get_power_budgets'),
  powerHistory: (fromMs: number, toMs: number) => invoke<unknown>('power_history', { fromMs, toMs }),

  // traffic
  getTrafficOverview: () => invoke<unknown>('get_traffic_overview'),
  captureState: () => invoke<unknown>('capture_state'),
  capturePcapInterfaces: () => invoke<unknown>('capture_pcap_interfaces'),
  captureRequestTierB: (includeLegacy = false) => invoke<unknown>('capture_request_tier_b', { includeLegacy }),
  captureStopTierB: () => invoke<unknown>('capture_stop_tier_b'),
  captureRequestTierC: (deviceIndex = 1) => invoke<unknown>('capture_request_tier_c', { deviceIndex }),
  captureStopTierC: () => invoke<unknown>('capture_stop_tier_c'),
  subscribeTelemetry: (channel: Channel<unknown>) => invoke<null>('subscribe_telemetry', { channel }),
  unsubscribeTelemetry: (channelId: number) => invoke<null>('unsubscribe_telemetry', { channelId }),
  trafficResetTotals: (deviceId: Id | null) => invoke<unknown>('traffic_reset_totals', { deviceId }),
  trafficHistory: (fromMs: number, toMs: number, deviceId: Id | null = null) =>
    invoke<unknown>('traffic_history', { deviceId, fromMs, toMs }),
  trafficHistoryDevices: (fromMs: number, toMs: number) => invoke<unknown>('traffic_history_devices', { fromMs, toMs }),

  // history
  historyRecorded: () => invoke<unknown>('history_recorded'),
  historyDeviceSessions: (deviceId: Id) => invoke<unknown>('history_device_sessions', { deviceId }),
  historyTimeline: (fromMs: number, toMs: number) => invoke<unknown>('history_timeline', { fromMs, toMs }),
  historyForgetDevice: (deviceId: Id) => invoke<unknown>('history_forget_device', { deviceId }),
  historySources: () => invoke<unknown>('history_sources'),
  historyRunImport: () => invoke<unknown>('history_run_import'),

  // diagnostics
  diagnosticsList: () => invoke<unknown>('diagnostics_list'),
  diagnosticsRunNow: () => invoke<unknown>('diagnostics_run_now'),
  diagnosticsSetState: (findingId: number, stateName: string, snoozeDays: number | null = null) =>
    invoke<unknown>('diagnostics_set_state', { findingId, stateName, snoozeDays }),
  diagnosticsAssistantStart: (symptom: string) => invoke<unknown>('diagnostics_assistant_start', { symptom }),
  diagnosticsAssistantPickDevice: (deviceId: Id) => invoke<unknown>('diagnostics_assistant_pick_device', { deviceId }),
  diagnosticsAssistantContinue: (performed: boolean) => invoke<unknown>('diagnostics_assistant_continue', { performed }),
  diagnosticsAssistantAbort: () => invoke<unknown>('diagnostics_assistant_abort'),

  // notifications, tray, update
  notifyRules: () => invoke<unknown>('notify_rules'),
  notifySetRules: (rules: unknown) => invoke<unknown>('notify_set_rules', { rules }),
  notifySendTest: () => invoke<unknown>('notify_send_test'),
  getUiSettings: () => invoke<unknown>('get_ui_settings'),
  setUiSetting: (key: string, value: unknown) => invoke<unknown>('set_ui_setting', { key, value }),
  trayState: () => invoke<unknown>('tray_state'),
  trayTogglePause: () => invoke<unknown>('tray_toggle_pause'),
  autostartState: () => invoke<unknown>('autostart_state'),
  setAutostart: (enabled: boolean) => invoke<unknown>('set_autostart', { enabled }),
  updateCheck: () => invoke<unknown>('update_check'),
  updateInstall: () => invoke<unknown>('update_install'),

  // benchmark
  benchmarkVolumes: () => invoke<unknown>('benchmark_volumes'),
  benchmarkState: () => invoke<unknown>('benchmark_state'),
  benchmarkStart: (volume: unknown, plan: unknown) => invoke<unknown>('benchmark_start', { volume, plan }),
  benchmarkCancel: () => invoke<unknown>('benchmark_cancel'),
  benchmarkHistory: (deviceId: Id, limit?: number) =>
    invoke<unknown>('benchmark_history', limit === undefined ? { deviceId } : { deviceId, limit }),

  // settings
  getStorageInfo: () => invoke<unknown>('get_storage_info'),
  storageWipeAll: () => invoke<unknown>('storage_wipe_all'),
  perfStats: () => invoke<unknown>('perf_stats'),
  perfStatsReset: () => invoke<unknown>('perf_stats_reset'),
  perfStatsExport: () => invoke<unknown>('perf_stats_export'),
  openThirdPartyLicenses: () => invoke<unknown>('open_third_party_licenses'),

  // export
  exportCapabilities: () => invoke<unknown>('export_capabilities'),
  exportDefaultTarget: (request: unknown) => invoke<unknown>('export_default_target', { request }),
  runExport: (request: unknown, target: unknown) => invoke<unknown>('run_export', { request, target }),
  exportReveal: (path: string) => invoke<unknown>('export_reveal', { path }),
  exportSchedulesGet: () => invoke<unknown>('export_schedules_get'),
  exportSchedulesSet: (schedules: unknown) => invoke<unknown>('export_schedules_set', { schedules }),
  exportSchedulePickFolder: (current: string | null) => invoke<unknown>('export_schedule_pick_folder', { current }),
  exportScheduleRunNow: (id: string) => invoke<unknown>('export_schedule_run_now', { id }),

  // manual, links
  openManualPdf: (html: string) => invoke<unknown>('open_manual_pdf', { html }),
  openExternalLink: (url: string) => invoke<unknown>('open_external_link', { url }),
};
