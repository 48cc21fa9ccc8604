// The speed test: the volumes it may run on, its plan, its progress and its results.

export type BlockSize = 'small' | 'medium' | 'large';
export type Pattern = 'sequential' | 'random';
export type Direction = 'read' | 'write';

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

export interface BenchmarkPlan {
  blockSizes: BlockSize[];
  patterns: Pattern[];
  includeWrite: boolean;
  writeConfirmed: boolean;
  fileBytes: number;
}

export interface Measurement {
  pattern: Pattern;
  direction: Direction;
  blockSize: BlockSize;
  bytes: number;
  durationMs: number;
  blocks?: number;
}

export interface BenchmarkRun {
  deviceId?: string | null;
  volume: string;
  label: string;
  startedAtMs: number;
  durationMs: number;
  linkBitsPerS: number | null;
  wrote: boolean;
  measurements: Measurement[];
}

export interface BenchmarkState {
  running: boolean;
  preparing?: boolean;
  volume: string | null;
  done: number;
  total: number;
  lastRun: BenchmarkRun | null;
  error: string | null;
}
