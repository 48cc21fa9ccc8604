// The speed test: the volumes it may run on, its plan, its progress and its results.

export type {
  BenchmarkPlan,
  BenchmarkRun,
  BenchmarkState,
  BlockSize,
  Direction,
  Measurement,
  Pattern,
  VolumeView,
} from '../../shell/wire.gen';
