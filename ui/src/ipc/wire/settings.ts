// What the settings view reads besides the configuration: the data storage, the result of a
// wipe and the performance figures.

export interface StorageInfo {
  available: boolean;
  path?: string | null;
  deviceCount: number | null;
  eventCount: number | null;
  /** Days each kind of record is kept (0: for ever). */
  retention: {
    eventLogDays: number;
    connectionEventsDays: number;
    rawSamplesDays: number;
    rollup1mDays: number;
    rollup1hDays: number;
  };
  sizeBytes: number | null;
  note: string | null;
}

export interface WipeSummary {
  databaseWiped: boolean;
  logFilesDeleted: number;
  logFilesKept: number;
  archivesLeft: number;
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
}

export interface PerfStatsReport {
  spans: SpanStats[];
  unknownSpans: number;
  ringCapacity: number;
  debugBuild: boolean;
}
