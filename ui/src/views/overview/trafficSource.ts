import { create } from 'zustand';
import { formatDecimal } from '../../widgets/format';

// What the overview's traffic tiles read of the traffic view's store. The traffic view
// feeds these fields; until it has run in this page load they stay empty.

export interface SeriesPoint {
  t: number;
  rxBytes: number;
  txBytes: number;
}

export interface TrafficRowSlice {
  deviceId: string;
  sessionRxBytes: number;
  sessionTxBytes: number;
}

export interface TopTalkerSlice {
  deviceId: string;
  bytesPerS: number;
}

interface TrafficSlice {
  series: SeriesPoint[];
  capturing: boolean;
  rows: TrafficRowSlice[];
  topTalkers: TopTalkerSlice[];
}

export const useTrafficStore = create<TrafficSlice>()(() => ({
  series: [],
  capturing: false,
  rows: [],
  topTalkers: [],
}));

const UNITS = ['B', 'kB', 'MB', 'GB', 'TB'];

/** Bytes in decimal steps up to TB; one decimal below 100 except for plain bytes. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const text = unit === 0 || value >= 100 ? String(Math.round(value)) : formatDecimal(value, 1);
  return `${text} ${UNITS[unit]}`;
}

export const formatRate = (bytesPerS: number): string => `${formatBytes(bytesPerS)}/s`;
