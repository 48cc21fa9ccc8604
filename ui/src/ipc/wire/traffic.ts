// Traffic figures, the capture state and the traffic history as the backend answers them.

import type { DataQuality, Qualified, TrafficCapability } from '../../shell/types';

export type ProxyKind = 'storage' | 'network' | 'audioNominal' | 'activityOnly' | 'notObservable' | 'uncorrelated';
export type Activity = 'unknown' | 'idle' | 'active';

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

export interface TelemetryFrame {
  seq: number;
  sentAtMs: number;
  traffic: TrafficMetrics[];
  power?: unknown;
  tierActive?: TrafficCapability | null;
}

export interface TrafficRow {
  deviceId: string;
  latest: TrafficMetrics | null;
  sessionRxBytes: number;
  sessionTxBytes: number;
  proxy: ProxyKind | string;
  explanation: string;
}

export interface TopTalker {
  deviceId: string;
  bytesPerS: number;
  rxBytesPerS: number;
  txBytesPerS: number;
}

export interface TierAvailability {
  tier: TrafficCapability;
  availability: { available: boolean; reason: string | null };
}

export interface CaptureCapabilityState {
  activeTier: TrafficCapability | null;
  tiers: TierAvailability[];
  perfCountersBroken: boolean;
}

export interface TrafficOverview {
  rows: TrafficRow[];
  topTalkers: TopTalker[];
  capability: CaptureCapabilityState;
  capturing: boolean;
}

export interface CaptureState {
  capability: CaptureCapabilityState;
  pcap?: { usable?: boolean } | null;
  [key: string]: unknown;
}

/**
 * One second of total throughput; `t` in whole seconds since the epoch. `estimated` marks a
 * second whose bytes were spread from a longer counter interval rather than counted in it.
 */
export interface SeriesPoint {
  t: number;
  rxBytes: number;
  txBytes: number;
  estimated?: boolean;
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

export interface TrafficHistory {
  resolution: 'raw' | 'minute' | 'hour';
  widthMs: number;
  points: TrafficHistoryPoint[];
  truncated: boolean;
}

export interface HistoryDeviceEntry {
  deviceId: string;
  totalBytes: number;
}
