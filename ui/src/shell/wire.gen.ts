// Written by scripts/gen-commands.mjs from the shapes of
// app/src/commands/commands.json: edit that file and run `npm run gen:commands`.
// The program's answers are checked against the same shapes.

export interface ActionCapabilities {
  eject: Availability;
  disable: Availability;
  enable: Availability;
  restart: Availability;
  cyclePort: Availability;
  renameLocal: Availability;
  writeFriendlyName: Availability;
}

export type ActionId = 'eject' | 'disable' | 'enable' | 'restart' | 'cyclePort';

export type ActionResult = { outcome: 'ok' } | { outcome: 'vetoed'; explanation: string; component: string | null } | { outcome: 'failed'; reason: string; explanation: string };

export type Activity = 'unknown' | 'idle' | 'active';

export interface AlternateSetting {
  bAlternateSetting: number;
  bInterfaceClass: number;
  bInterfaceSubClass: number;
  bInterfaceProtocol: number;
  endpoints: Endpoint[];
  extra: RawDescriptor[];
  span: Span;
  bInterfaceNumber: number;
  bNumEndpoints: number;
  iInterface: number;
}

export interface AppConfig {
  config_version: number;
  general: GeneralConfig;
  ui: { telemetry_fps: number };
  monitoring: { event_debounce_ms: number; ioctl_timeout_ms: number };
  autostart: { enabled: boolean; start_in_tray: boolean };
  tray: { enabled: boolean; close_to_tray: boolean; show_event_toasts: boolean };
  retention: RetentionConfig;
  traffic: TrafficConfig;
  capture: { ring_buffer_mb: number; max_file_mb: number };
  power: { poll_interval_s: number; alerts_enabled: boolean };
  export: { csv_delimiter: string };
  telemetry: { enabled: boolean };
  profiles: { active: string; list: Profile[] };
  database: { path_override: string; integrity_check_interval_days: number; max_db_size_mb: number };
  privacy: { mask_serials: boolean };
  logging: { level: string; max_log_files: number };
  update: { check_on_start: boolean };
  backend: { read_msos_descriptor: boolean };
}

export interface AppInfo {
  version: string;
  channel: string;
  mockBackend: boolean;
  fixture: string | null;
  liveMonitoring: boolean;
}

export type AssistantStepName = 'pickSymptom' | 'pickDevice' | 'runChecks' | 'interactive' | 'summary' | 'aborted';

export interface AssistantView {
  step: AssistantStepName;
  symptom: string | null;
  deviceId: string | null;
  instruction: string | null;
  action: string | null;
  findings: DiagnosticFinding[];
  notChecked: string[];
  stepsTaken: Array<{ label: string; performed: boolean }>;
  abortReason: string | null;
  nothingFound: string;
}

export type Availability = { state: 'available' } | { state: 'needsElevation' } | { state: 'unsupported'; reason: string };

export interface BenchmarkPlan {
  blockSizes: BlockSize[];
  patterns: Pattern[];
  includeWrite: boolean;
  writeConfirmed: boolean;
  fileBytes: number;
}

export interface BenchmarkRun {
  deviceId: string;
  volume: string;
  label: string;
  startedAtMs: number;
  durationMs: number;
  linkBitsPerS: number | null;
  wrote: boolean;
  measurements: Measurement[];
  cacheBypassed: boolean | null;
}

export interface BenchmarkState {
  running: boolean;
  preparing: boolean;
  volume: string | null;
  done: number;
  total: number;
  lastRun: BenchmarkRun | null;
  error: string | null;
}

export interface BillboardAltMode {
  svid: number;
  alternateModeIndex: number;
  svidName: string | null;
  state: 'not_attempted' | 'attempted_failed' | 'configured' | 'reserved';
}

export interface BillboardInfo {
  numberOfAlternateModes: number;
  preferredAlternateMode: number;
  vconnPower: { raw: number; milliwatts: number | null } | null;
  modes: BillboardAltMode[];
}

export type BlockSize = 'small' | 'medium' | 'large';

export interface Bos {
  declaredCapabilityCount: number;
  truncated: boolean;
  capabilities: BosCapability[];
  declaredTotalLength: number;
  parsedLength: number;
  span: Span;
  stoppedAt: DescriptorError | null;
}

export interface BosCapability {
  type: string;
  span: Span;
  [key: string]: unknown;
}

export interface BosInfo {
  usb2LpmCapable: boolean | null;
  ssSpeedsSupported: number | null;
  sspMaxLaneSpeedGbps: number | null;
  sspMaxLaneCount: number | null;
  pd: { bmAttributes: number } | null;
  pdConsumer: { minVoltageMv: Qualified<number>; maxVoltageMv: Qualified<number>; maxOperatingPowerMw: Qualified<number>; peakOperatingPowerMw: Qualified<number> } | null;
  billboard: BillboardInfo | null;
  raw: number[];
}

export interface BusSnapshot {
  seq: number;
  takenAtMs: number;
  controllers: UsbController[];
}

export interface CaptureCapabilityState {
  activeTier: TrafficCapability | null;
  tiers: TierAvailability[];
  perfCountersBroken: boolean;
}

export interface CaptureState {
  capability: CaptureCapabilityState;
  pcap: { usable: boolean; driver: string; explanation: string; lacksDescriptorInjection: boolean; needsReboot: boolean; projectUrl: string; version: string | null };
  [key: string]: unknown;
}

export interface CaptureStatus {
  capturing: boolean;
  tier: TrafficCapability | null;
}

export interface ChargePoint {
  tsMs: number;
  avgMw: number;
  minMw: number;
  maxMw: number;
  sampleCount: number;
  quality: string;
  source: string;
}

export type Confidence = 'high' | 'medium' | 'low';

export interface ConfigAnswer {
  config: AppConfig;
  problems: string[];
  recovered: boolean;
  path: string;
}

export interface ConfigurationInfo {
  bConfigurationValue: number;
  isSelfPowered: boolean;
  supportsRemoteWakeup: boolean;
  bMaxPowerRaw: number;
  maxPowerMa: Qualified<number>;
  interfaces: UsbInterface[];
  raw: number[];
}

export interface ConfigurationTree {
  bConfigurationValue: number;
  bNumInterfaces: number;
  isSelfPowered: boolean;
  supportsRemoteWakeup: boolean;
  bMaxPowerRaw: number;
  truncated: boolean;
  associations: InterfaceAssociation[];
  interfaces: InterfaceGroup[];
  extra: RawDescriptor[];
  stoppedAt: DescriptorError | null;
  bmAttributes: number;
  declaredTotalLength: number;
  iConfiguration: number;
  parsedLength: number;
  span: Span;
}

export interface ConfigurationView {
  index: number;
  tree: ConfigurationTree | null;
  error: string | null;
  isActive: boolean;
  maxPowerMa: Qualified<number>;
  raw: number[];
}

export interface ConnectionFacts {
  status: string;
  portPath: string;
  deviceAddress: number;
  currentConfigurationValue: number;
  instanceId: string | null;
  containerId: string | null;
  isHub: boolean;
  problemCode: number | null;
  portKey: PortKey;
}

export interface ConnectorNode {
  kind: 'connector';
  id: string;
  portKey: PortKey;
  portNumbers: number[];
  isTypeC: boolean | null;
  isOccupied: boolean;
  companionDataAvailable: boolean;
  aliases: PortKey[];
  isUserConnectable: boolean | null;
  status: string;
}

export interface ControllerNode {
  kind: 'controller';
  id: string;
  name: string;
  service: string;
  isXhci: boolean;
  deviceCount: number;
  controllerId: string;
}

export type DataQuality = 'measured' | 'reported' | 'derived' | 'estimated' | 'unavailable';

export interface DeclaredChange {
  deviceId: string;
  tsMs: number;
  fromMa: number;
  toMa: number;
  quality: string;
  source: string;
}

export type DescriptorError = { kind: 'truncated'; at: number } | { kind: 'badLength'; bLength: number; index: number } | { kind: 'typeMismatch'; expected: number; got: number } | { kind: 'totalLengthExceedsBuffer' } | { kind: 'tooManyDescriptors' };

export interface DeviceDescriptor {
  bcdUsb: number;
  bDeviceClass: number;
  bDeviceSubClass: number;
  bDeviceProtocol: number;
  bMaxPacketSize0: number;
  idVendor: number;
  idProduct: number;
  bcdDevice: number;
  iManufacturer: number;
  iProduct: number;
  iSerialNumber: number;
  bNumConfigurations: number;
  span: Span;
}

export interface DeviceDescriptorInfo {
  bcdUsb: number;
  bDeviceClass: number;
  bDeviceSubClass: number;
  bDeviceProtocol: number;
  bMaxPacketSize0: number;
  idVendor: number;
  idProduct: number;
  bcdDevice: number;
  iManufacturer: number;
  iProduct: number;
  iSerialNumber: number;
  bNumConfigurations: number;
  raw: number[];
}

export interface DeviceDetails {
  stableId: string;
  displayName: string;
  manufacturer: string | null;
  vid: number;
  pid: number;
  category: string;
  isComposite: boolean;
  speed: Speed;
  capableSpeed: Speed;
  connection: ConnectionFacts;
  descriptors: ParsedDescriptors;
  typeC: TypeCFacts;
}

export interface DeviceEvent {
  id: number;
  timestampUtcMs: number;
  kind: DeviceEventKind;
  stableId: string | null;
  displayName: string;
  portKey: PortKey | null;
  detail: EventDetail;
  instanceId: string | null;
}

export type DeviceEventKind = 'deviceConnected' | 'deviceDisconnected' | 'deviceReconnected' | 'hubConnected' | 'hubDisconnected' | 'controllerChanged' | 'deviceProblem' | 'deviceProblemResolved' | 'speedChanged' | 'portStatusChanged' | 'ejectRequested' | 'ejectVetoed';

export interface DeviceGroup {
  groupId: number;
  name: string;
  color: string | null;
  sortOrder: number;
  memberCount: number;
}

export interface DeviceNode {
  kind: 'device';
  id: string;
  stableId: string;
  name: string;
  category: string;
  speed: string;
  problemCode: number | null;
  capableSpeed: Speed;
  vid: number;
  pid: number;
  isHub: boolean;
  portKey: PortKey;
}

export interface DeviceString {
  index: number;
  languageId: number | null;
  text: string | null;
  error: string | null;
  role: string | null;
  raw: number[];
}

export interface DiagnosticFinding {
  id: number;
  ruleId: string;
  severity: Severity;
  state: FindingStateJson;
  confidence: Confidence;
  recommendationKey: string | null;
  deviceId: string | null;
  lastSeenMs: number;
  occurrences: number;
  evidence: FindingEvidence[];
  portKey: PortKey | null;
  firstSeenMs: number;
}

export interface DiagnosticsView {
  findings: DiagnosticFinding[];
  counts: Array<[Severity, number]>;
  scope: ScopeSummary;
}

export type Direction = 'read' | 'write';

export type DState = 'd0' | 'd1' | 'd2' | 'd3' | 'unknown';

export interface DStateSegment {
  deviceId: string;
  state: string;
  fromMs: number;
  toMs: number;
  quality: string;
  source: string;
}

export type EjectOutcome = 'ok' | 'silentNoop' | { vetoed: { vetoType: string; component: string } };

export interface Endpoint {
  bEndpointAddress: number;
  direction: 'in' | 'out';
  transferType: string;
  maxPacketSize: number;
  additionalTransactions: number;
  bInterval: number;
  companion: { bMaxBurst: number; bmAttributes: number; wBytesPerInterval: number; span: Span } | null;
  span: Span;
  endpointNumber: number;
  wMaxPacketSize: number;
}

export type EventDetail = 'none' | { connect: { category: string; speed: Speed } } | { disconnect: { sessionDurationMs: number | null } } | { reconnect: { samePort: boolean; gapMs: number; oldPort: PortKey; newPort: PortKey } } | { problem: { code: number; statusNtstatus: number | null; connectionStatus: string } } | { problemResolved: { previousCode: number } } | { speedChange: { old: Speed; new: Speed } } | { portStatus: { old: string; new: string } } | { eject: { outcome: EjectOutcome } } | { controllerChange: { arrived: boolean } };

export interface EventFrame {
  sentAtMs: number;
  events: DeviceEvent[];
  droppedCount: number;
}

export interface ExportCapabilities {
  matrix: Array<[string, string[]]>;
  pdfAvailable: boolean;
}

export type ExportFormat = 'csv' | 'json' | 'html' | 'pdf';

export type ExportKind = 'deviceList' | 'deviceDetail' | 'topology' | 'powerReport' | 'trafficReport' | 'eventLog' | 'diagnosticsReport' | 'systemSnapshot';

export interface ExportOptions {
  maskSerials: boolean;
  includeRawDescriptors: boolean;
  locale: Language;
  timezoneOffsetMinutes: number;
}

export interface ExportOutcome {
  path: string;
  bytes: number;
  directory: string;
}

export interface ExportRequest {
  kind: ExportKind;
  format: ExportFormat;
  scope: ExportScope;
  options: ExportOptions;
}

export type ExportScope = { kind: 'everything' } | { kind: 'device'; deviceId: string };

export interface FindingEvidence {
  description: string;
  quality: DataQuality;
  source: string;
}

export type FindingStateJson = 'active' | 'resolved' | 'dismissed' | { snoozed: { untilMs: number } } | string;

export interface FlatDeviceRow {
  device: UsbDevice;
  controllerId: string;
  controllerName: string;
  hubInstanceId: string;
  hubKind: string;
  portNumber: number;
  portKey: PortKey;
  depth: number;
  isTypeC: boolean | null;
  companion: PortKey | null;
  displayName: string;
  vendorName: string | null;
  category: string;
  subCategories: string[];
  categoryEvidence: string;
}

export interface GeneralConfig {
  theme: 'dark' | 'light' | 'system';
  language: 'system' | Language;
  start_minimized: boolean;
  confirm_critical_actions: boolean;
}

export interface HidInterface {
  interfaceNumber: number;
  alternateSetting: number;
  classDescriptor: { bcdHid: number; bCountryCode: number; [k: string]: unknown } | null;
  classDescriptorError: string | null;
  reportDescriptorLength: number | null;
  reportItems: Array<{ itemType: string; tag: number; value: number | null; depth: number }>;
}

export interface HistoryDeviceEntry {
  deviceId: string;
  totalBytes: number;
}

export interface HistoryTimeline {
  sessions: ObservationRow[];
  truncated: boolean;
}

export interface HubBudgetReport {
  hubId: string;
  perPortBudgetMa: Qualified<number>;
  totalBudgetMa: Qualified<number>;
  declaredLoadMa: Qualified<number>;
  utilizationPct: Qualified<number>;
  unknownConsumers: number;
  hardSignals: PortPowerFault[];
}

export interface HubNode {
  kind: 'hub';
  id: string;
  instanceId: string;
  hubKind: string;
  connectorCount: number;
  occupiedCount: number;
  deviceCount: number;
  portCount: number;
  depth: number;
  isBusPowered: boolean | null;
}

export interface HubPowerFacts {
  hub: string;
  isBusPowered: Qualified<boolean>;
  hubType: Qualified<string>;
  highestPortNumber: Qualified<number>;
  budget: HubBudgetReport | null;
}

export type IdentityConfidence = 'serial' | 'portBound';

export interface InterfaceAssociation {
  bFirstInterface: number;
  bInterfaceCount: number;
  bFunctionClass: number;
  bFunctionSubClass: number;
  bFunctionProtocol: number;
  iFunction: number;
  span: Span;
}

export interface InterfaceGroup {
  bInterfaceNumber: number;
  alternates: AlternateSetting[];
}

export type Interval = 'daily' | 'weekly' | 'onAppStart';

export type Language = 'de' | 'en';

export interface LastRun {
  id: string;
  ranAtMs: number;
  error: string | null;
  files: string[];
}

export interface Measurement {
  pattern: Pattern;
  direction: Direction;
  blockSize: BlockSize;
  bytes: number;
  durationMs: number;
  blocks: number;
  aboveLinkCeiling: boolean;
}

export interface NotificationRule {
  id: string;
  trigger: Trigger;
  deviceFilter: { deviceIds: string[] } | null;
  channel: NotifyChannel;
  enabled: boolean;
}

export type NotifyChannel = 'toast' | 'logOnly';

export interface ObservationRow {
  observationId: number;
  deviceId: string;
  controllerId: string;
  portChain: string;
  connectedAtMs: number;
  disconnectedAtMs: number | null;
  speed: string | null;
  origin: string;
  portChanged: boolean;
  previousControllerId: string | null;
  previousPortChain: string | null;
}

export interface OperatesUnder {
  usbPowerDelivery: boolean;
  batteryCharging: boolean;
  typeCCurrent: boolean;
}

export interface ParsedDescriptors {
  device: DeviceDescriptor | null;
  deviceError: string | null;
  deviceRaw: number[];
  configurations: ConfigurationView[];
  declaredConfigurationCount: number;
  bos: Bos | null;
  bosError: string | null;
  bosRaw: number[] | null;
  bosExpected: boolean;
  languageIds: number[];
  strings: DeviceString[];
  hid: HidInterface[];
  notes: Array<{ message: string; [k: string]: unknown }>;
}

export type Pattern = 'sequential' | 'random';

export interface PdCapabilityFacts {
  supportsPowerDelivery: boolean;
  supportsTypeCCurrent: boolean;
  supportsBatteryCharging: boolean;
  supportsChargingPolicy: boolean;
  isConsumer: boolean;
  isProvider: boolean;
  poweredByAc: boolean;
  poweredByBattery: boolean;
  batteryCount: number;
  poweredByOther: boolean;
  usesVbus: boolean;
  powerDeliveryVersion: string | null;
  typeCVersion: string | null;
}

export interface PdContract {
  voltageMv: Qualified<number>;
  currentMa: Qualified<number>;
  powerMw: Qualified<number>;
  selectedPdoIndex: Qualified<number>;
  sourcePdos: Qualified<number[]>;
}

export interface PerfStatsReport {
  spans: SpanStats[];
  unknownSpans: number;
  ringCapacity: number;
  debugBuild: boolean;
}

export interface PhysicalTopology {
  nodes: TopoNode[];
  edges: TopoEdge[];
  connectorsWithoutCompanionData: number;
}

export interface PickedFolder {
  targetDir: string;
  targetBookmark: string | null;
}

export interface PortKey {
  controllerId: string;
  portChain: number[];
}

export type PortPowerFault = 'none' | 'overcurrent' | 'notEnoughPower';

export interface PowerHistory {
  resolution: string;
  widthMs: number;
  gapMs: number;
  truncated: boolean;
  charge: ChargePoint[];
  dStates: DStateSegment[];
  declaredChanges: DeclaredChange[];
  devices: Array<{ deviceId: string; name: string }>;
  rawSinceMs: number | null;
}

export interface PowerInformation {
  declaredMaxMa: Qualified<number>;
  isBusPowered: Qualified<boolean>;
  isSelfPowered: Qualified<boolean>;
  dState: Qualified<DState>;
  pdCapability: { bmAttributes: number } | null;
  systemChargeRateMw: Qualified<number>;
}

export interface Profile {
  name: string;
  traffic_tier: TrafficTier;
  power_polling: boolean;
  notifications: boolean;
}

export type ProxyKind = 'storage' | 'network' | 'audioNominal' | 'activityOnly' | 'notObservable' | 'uncorrelated';

export interface Qualified<T> {
  value: T | null;
  quality: DataQuality;
  source: string;
  note: string | null;
}

export interface RawDescriptor {
  descriptorType: number;
  bytes: number[];
  span: Span;
}

export interface RecordedDeviceRow {
  deviceId: string;
  identityConfidence: IdentityConfidence;
  isHub: boolean;
  lastSpeed: string | null;
  observationCount: number;
  vid: number;
  pid: number;
  serialNumber: string | null;
  manufacturer: string | null;
  product: string | null;
  vendorName: string | null;
  productName: string | null;
  category: string;
  customName: string | null;
  lastControllerId: string | null;
  lastPortChain: string | null;
  firstSeenMs: number;
  lastSeenMs: number;
  totalConnections: number;
  totalConnectedMs: number;
  openSinceMs: number | null;
}

export interface RetentionConfig {
  traffic_samples_days: number;
  traffic_rollup_1m_days: number;
  traffic_rollup_1h_days: number;
  power_samples_days: number;
  power_rollup_1m_days: number;
  power_rollup_1h_days: number;
  connection_events_days: number;
  event_log_days: number;
  resolved_findings_days: number;
}

export interface RuleScope {
  ruleId: string;
  name: string;
  outcome: 'evaluated' | 'skipped' | 'disabled' | string;
  missing: string | null;
  findings: number;
}

export interface Schedule {
  id: string;
  kind: ExportKind;
  format: ExportFormat;
  interval: Interval;
  targetDir: string;
  targetBookmark?: string | null;
  retentionCount: number;
  enabled: boolean;
  maskSerials: boolean;
}

export interface SchedulesView {
  schedules: Schedule[];
  runs: LastRun[];
}

export interface ScopeSummary {
  rules: RuleScope[];
  evaluated: number;
  complete: boolean;
  durationUs: number;
  rulePanics: number;
  lastRunMs: number;
  skipped: number;
}

export type Severity = 'info' | 'warning' | 'error' | 'critical';

export interface Span {
  start: number;
  len: number;
}

export interface SpanStats {
  name: string;
  count: number;
  p50Us: number;
  p95Us: number;
  worstEverUs: number;
  samples: number;
  budgetUs: number | null;
  overBudget: boolean;
  maxUs: number;
}

export type Speed = 'unknown' | 'lowSpeed' | 'fullSpeed' | 'highSpeed' | 'superSpeedGen1' | 'superSpeedGen1x2' | 'superSpeedPlusGen2x1' | 'superSpeedPlusGen2x2';

export interface StorageInfo {
  available: boolean;
  path: string | null;
  deviceCount: number | null;
  eventCount: number | null;
  retention: { eventLogDays: number; connectionEventsDays: number; rawSamplesDays: number; rollup1mDays: number; rollup1hDays: number };
  sizeBytes: number | null;
  note: string | null;
}

export interface SystemPowerFacts {
  takenAtMs: number;
  batteryPresent: boolean;
  chargeRateMw: Qualified<number>;
  batteryVoltageMv: Qualified<number>;
  batteryPercent: Qualified<number>;
  batteryStatus: Qualified<string>;
  powerSupplyStatus: Qualified<string>;
  acOnline: Qualified<boolean>;
  powerAdapter: PdContract | null;
}

export interface TelemetryFrame {
  seq: number;
  sentAtMs: number;
  traffic: TrafficMetrics[];
  power: Array<[string, PowerInformation]>;
  tierActive: TrafficCapability | null;
}

export interface TierAvailability {
  tier: TrafficCapability;
  availability: { available: boolean; reason: string | null };
}

export interface TopoEdge {
  id: string;
  source: string;
  target: string;
  kind: string;
  speed: Speed | null;
}

export type TopoNode = ControllerNode | HubNode | ConnectorNode | DeviceNode;

export interface TopTalker {
  deviceId: string;
  bytesPerS: number;
  rxBytesPerS: number;
  txBytesPerS: number;
}

export type TrafficCapability = 'proxy' | 'etw' | 'pcap';

export type TrafficTier = 'off' | 'a' | 'b' | 'c';

export interface TrafficConfig {
  tier_a_enabled: boolean;
  tier_b_opt_in: boolean;
  tier_c_opt_in: boolean;
  tier_c_usbpcap_path: string;
  etw_session_name: string;
  proxy_poll_interval_s: number;
  background_capture: boolean;
  persist_samples: boolean;
}

export interface TrafficHistory {
  resolution: 'raw' | 'minute' | 'hour';
  widthMs: number;
  points: TrafficHistoryPoint[];
  truncated: boolean;
}

export interface TrafficHistoryPoint {
  tsMs: number;
  rxBytes: number;
  txBytes: number;
  maxRxBps: number;
  maxTxBps: number;
  peakUpperBound: boolean;
  sampleCount: number;
  quality: DataQuality;
  source: string;
}

export interface TrafficMetrics {
  deviceId: string;
  windowStartMs: number;
  rxBytes: number;
  txBytes: number;
  utilizationPct: Qualified<number>;
  quality: DataQuality;
  source: string;
  activity: Activity;
  tier: TrafficCapability | null;
  nominal: boolean;
}

export interface TrafficOverview {
  rows: TrafficRow[];
  topTalkers: TopTalker[];
  capability: CaptureCapabilityState;
  capturing: boolean;
}

export interface TrafficRow {
  deviceId: string;
  latest: TrafficMetrics | null;
  sessionRxBytes: number;
  sessionTxBytes: number;
  proxy: ProxyKind | string;
  explanation: string;
}

export interface TrayState {
  enabled: boolean;
  paused: boolean;
}

export type Trigger = { kind: 'deviceConnected' } | { kind: 'deviceDisconnected' } | { kind: 'specificDeviceSeen'; deviceId: string } | { kind: 'diagnosticFinding'; minSeverity: Severity | string } | { kind: 'powerAlert' } | { kind: 'trafficThreshold'; bytesPerS: number };

export interface TypeCFacts {
  connector: { isTypeC: boolean | null; isUserConnectable: boolean | null; companionPortPath: string | null };
  pd: { capability: PdCapabilityFacts | null; consumer: { summary: string; facts: { minVoltageMv: Qualified<number>; maxVoltageMv: Qualified<number>; maxOperatingPowerMw: Qualified<number>; peakOperatingPowerMw: Qualified<number>; peakPowerTimeMs: Qualified<number> }; operatesUnder: OperatesUnder } | null; provider: { operatesUnder: OperatesUnder; declaredPdoCount: number; powerDataObjects: number[] } | null; contract: { voltageMv: Qualified<number>; currentMa: Qualified<number>; powerMw: Qualified<number>; selectedPdoIndex: Qualified<number>; sourcePdos: Qualified<unknown[]> } };
  billboard: { enumeratedAsBillboard: boolean; failedModes: unknown[]; allModes: Array<{ svid: number; alternateMode: number; label: string; state: string }>; summary: string; recommendationKeys: string[] } | null;
}

export interface UiSettings {
  closeToTray: boolean;
  overviewLayout: string | null;
  columnSets: string | null;
}

export type UpdateAnswer = { state: 'upToDate'; current: string } | { state: 'unsupported' } | { state: 'available'; current: string; version: string; notes: string | null };

export interface UpdateFailure {
  message: string;
  withdrawsOffer: boolean;
}

export interface Usb4Status {
  availability: { state: 'noUsb4Hardware' };
  routers: never[];
  snapshot: null;
}

export interface UsbController {
  controllerId: string;
  name: string;
  service: string;
  isXhci: boolean;
  rootHub: UsbHub;
  pciVendorId: number | null;
  pciDeviceId: number | null;
  pciRevision: number | null;
}

export interface UsbDevice {
  stableId: string;
  identityConfidence: 'serial' | 'portBound';
  instanceId: string | null;
  vid: number;
  pid: number;
  bcdUsb: number;
  classTriple: [number, number, number];
  category: string;
  isComposite: boolean;
  manufacturer: string | null;
  product: string | null;
  serialNumber: string | null;
  vendorName: string | null;
  productName: string | null;
  speed: Speed;
  capableSpeed: Speed;
  usb4Tunneled: boolean;
  currentConfigurationValue: number;
  problemCode: number | null;
  power: PowerInformation;
  childHub: UsbHub | null;
  containerId: string | null;
  bcdDevice: number;
  isHub: boolean;
  deviceAddress: number;
  descriptor: DeviceDescriptorInfo;
  configurations: ConfigurationInfo[];
  bos: BosInfo | null;
}

export interface UsbEndpoint {
  address: number;
  direction: 'in' | 'out';
  transferType: 'control' | 'isochronous' | 'bulk' | 'interrupt';
  maxPacketSize: number;
  bInterval: number;
  maxBurst: number | null;
}

export interface UsbHub {
  instanceId: string;
  kind: string;
  highestPortNumber: number;
  ports: UsbPort[];
  isBusPowered: Qualified<boolean>;
  isMultiTt: boolean | null;
  perPortBudgetMa: Qualified<number>;
}

export interface UsbInterface {
  bInterfaceNumber: number;
  bAlternateSetting: number;
  classTriple: [number, number, number];
  interfaceName: string | null;
  endpoints: UsbEndpoint[];
}

export interface UsbPort {
  number: number;
  portKey: PortKey;
  isTypeC: boolean | null;
  companion: PortKey | null;
  device: UsbDevice | null;
  isUserConnectable: boolean | null;
  status: string;
}

export interface UserMeta {
  customNames: Array<[string, string]>;
  favorites: string[];
  groups: DeviceGroup[];
}

export interface VolumeView {
  volume: string;
  label: string;
  isSystemDrive: boolean;
  usbInstanceId: string | null;
  diskNumber: number | null;
  freeBytes: number;
  totalBytes: number;
  readOnly: boolean;
  removable: boolean;
  deviceId: string | null;
  deviceName: string | null;
  eligible: boolean;
  reason: string | null;
}

export interface WipeSummary {
  databaseWiped: boolean;
  logFilesDeleted: number;
  logFilesKept: number;
  archivesLeft: number;
}
