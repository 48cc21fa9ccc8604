// The records the backend sends, as far as the page reads them.

export type DataQuality = 'measured' | 'reported' | 'derived' | 'estimated' | 'unavailable';

export interface Qualified<T> {
  value: T | null;
  quality: DataQuality;
  source: string;
  note: string | null;
}

export type Speed =
  | 'unknown'
  | 'lowSpeed'
  | 'fullSpeed'
  | 'highSpeed'
  | 'superSpeedGen1'
  | 'superSpeedGen1x2'
  | 'superSpeedPlusGen2x1'
  | 'superSpeedPlusGen2x2';

export interface PortKey {
  controllerId: number;
  portChain: number[];
}

export interface UsbDevice {
  stableId: string;
  identityConfidence: 'serial' | 'portBound';
  instanceId: string | null;
  vid: number;
  pid: number;
  bcdUsb?: number;
  classTriple?: [number, number, number];
  category: string;
  isComposite?: boolean;
  manufacturer: string | null;
  product: string | null;
  serialNumber: string | null;
  vendorName: string | null;
  productName: string | null;
  speed: Speed;
  capableSpeed?: Speed;
  usb4Tunneled?: boolean;
  currentConfigurationValue?: number | null;
  problemCode?: number | null;
  power?: unknown;
  childHub: UsbHub | null;
}

export interface UsbPort {
  number: number;
  portKey: PortKey;
  isTypeC: boolean;
  companion: unknown;
  device: UsbDevice | null;
}

export interface UsbHub {
  instanceId: string;
  kind: string;
  highestPortNumber: number;
  ports: UsbPort[];
}

export interface UsbController {
  controllerId: number;
  name: string;
  service?: string;
  isXhci?: boolean;
  rootHub: UsbHub;
}

export interface BusSnapshot {
  seq: number;
  takenAtMs: number;
  controllers: UsbController[];
}

export type TrafficCapability = 'proxy' | 'etw' | 'pcap';

export interface CaptureStatus {
  capturing: boolean;
  tier: TrafficCapability | null;
}

export interface AppInfo {
  version: string;
  channel: string;
  mockBackend: boolean;
  fixture: string | null;
  liveMonitoring: boolean;
}

export type DeviceEventKind =
  | 'deviceConnected'
  | 'deviceDisconnected'
  | 'deviceReconnected'
  | 'hubConnected'
  | 'hubDisconnected'
  | 'controllerChanged'
  | 'deviceProblem'
  | 'deviceProblemResolved'
  | 'speedChanged'
  | 'portStatusChanged'
  | 'ejectRequested'
  | 'ejectVetoed';

export type EventDetail =
  | 'none'
  | { connect: { speed: Speed } }
  | { reconnect: { gapMs: number; samePort: boolean } }
  | { problem: { code: number } }
  | { speedChange: { old: Speed; new: Speed } }
  | Record<string, unknown>;

export interface DeviceEvent {
  id: number;
  timestampUtcMs: number;
  kind: DeviceEventKind;
  stableId: string | null;
  displayName: string;
  portKey: PortKey | null;
  detail: EventDetail;
}

export interface EventFrame {
  sentAtMs: number;
  events: DeviceEvent[];
  droppedCount: number;
}

/** The configuration as JSON; the page reads a few sections by name. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- free-form JSON; each reader picks the sections it knows
export type AppConfig = Record<string, any>;

export interface ConfigAnswer {
  config: AppConfig;
  problems: string[];
  recovered: boolean;
  path: string;
}
