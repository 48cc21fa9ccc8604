// Records of the history database, as the history commands answer them.

export type IdentityConfidence = 'serial' | 'portBound';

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

export interface HistoryTimeline {
  sessions: ObservationRow[];
  truncated: boolean;
}
