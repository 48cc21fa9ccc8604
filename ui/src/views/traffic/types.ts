// The traffic records the view works with; their shapes are those the backend answers.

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
