// What the settings view reads besides the configuration: the data storage, the result of a
// wipe and the performance figures.

export type { PerfStatsReport, SpanStats, StorageInfo, WipeSummary } from '../../shell/wire.gen';
