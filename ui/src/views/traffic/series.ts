import { flattenDevices } from '../../shell/devices';
import { deviceDisplayName } from '../../widgets/format';
import type { SeriesPoint } from './types';
import { UNCORRELATED_ID, uncorrelatedName } from './texts';
import type { BusSnapshot, TelemetryFrame, TrafficMetrics } from '../../shell/wire.gen';

const SERIES_CAP = 300;

/** Metrics that count towards the total: counted (not nominal) and available. */
const counts = (m: TrafficMetrics) => !m.nominal && m.quality !== 'unavailable';

/**
 * Folds one telemetry frame into the total-throughput series. A frame normally holds one
 * second per device; after a longer counter interval it holds several seconds, each of
 * which becomes its own point (marked estimated, since the bytes were spread evenly over
 * the interval) instead of one point holding several seconds of bytes.
 */
export function mergeFrameIntoSeries(series: SeriesPoint[], frame: TelemetryFrame, cap = SERIES_CAP): SeriesPoint[] {
  const metrics = (frame.traffic ?? []).filter(counts);
  if (metrics.length === 0) return series;
  const bySecond = new Map<number, SeriesPoint>();
  const secondsOf = new Map<string, number>();
  let spread = false;
  for (const m of metrics) {
    const t = Math.round(m.windowStartMs / 1000);
    const point = bySecond.get(t) ?? { t, rxBytes: 0, txBytes: 0 };
    point.rxBytes += m.rxBytes;
    point.txBytes += m.txBytes;
    if (m.quality === 'estimated') point.estimated = true;
    bySecond.set(t, point);
    // one device with more than one second: the frame covers a longer counter interval
    const seen = secondsOf.get(m.deviceId);
    if (seen !== undefined && seen !== t) spread = true;
    secondsOf.set(m.deviceId, t);
  }
  const incoming = [...bySecond.values()].sort((a, b) => a.t - b.t);
  const next = series.slice();
  for (const point of incoming) {
    if (spread) point.estimated = true;
    const last = next[next.length - 1];
    if (last === undefined || point.t > last.t) {
      next.push(point);
      continue;
    }
    // A second that is already in the series (normally the last one) is added into it.
    let i = next.length - 1;
    while (i >= 0 && next[i].t > point.t) i -= 1;
    if (i >= 0 && next[i].t === point.t) {
      const old = next[i];
      next[i] = {
        t: old.t,
        rxBytes: old.rxBytes + point.rxBytes,
        txBytes: old.txBytes + point.txBytes,
        ...(old.estimated || point.estimated ? { estimated: true } : {}),
      };
    } else {
      next.splice(i + 1, 0, point);
    }
  }
  return next.length > cap ? next.slice(next.length - cap) : next;
}

/** The newest metric of each device: the frame's metrics replace older entries. */
export function mergeLatest(latest: Record<string, TrafficMetrics>, frame: TelemetryFrame): Record<string, TrafficMetrics> {
  const traffic = frame.traffic ?? [];
  if (traffic.length === 0) return latest;
  const next = { ...latest };
  const seen = new Set<string>();
  for (const m of traffic) {
    const have = next[m.deviceId];
    // Within one frame, a later second of a device wins over an earlier one.
    if (seen.has(m.deviceId) && have && have.windowStartMs > m.windowStartMs) continue;
    next[m.deviceId] = m;
    seen.add(m.deviceId);
  }
  return next;
}

/** Every device of the snapshot, its stable id mapped to its display name. */
export function buildNameMap(snapshot: BusSnapshot | null | undefined): Map<string, string> {
  return new Map(flattenDevices(snapshot).map(({ device }) => [device.stableId, deviceDisplayName(device)]));
}

export function makeNameOf(names: Map<string, string>): (deviceId: string) => string {
  return (deviceId) => {
    if (deviceId === UNCORRELATED_ID) return uncorrelatedName();
    return names.get(deviceId) ?? deviceId;
  };
}

/** The last `window` points as uPlot columns: times, received, sent. */
export function chartColumns(series: SeriesPoint[], window: number): [number[], number[], number[]] {
  const shown = series.length > window ? series.slice(series.length - window) : series;
  const t = new Array<number>(shown.length);
  const rx = new Array<number>(shown.length);
  const tx = new Array<number>(shown.length);
  for (let i = 0; i < shown.length; i++) {
    t[i] = shown[i].t;
    rx[i] = shown[i].rxBytes;
    tx[i] = shown[i].txBytes;
  }
  return [t, rx, tx];
}

/** The sparkline's columns: times and received plus sent, over the last 60 points. */
export function sparklineColumns(series: SeriesPoint[]): [number[], number[]] {
  const shown = series.length > 60 ? series.slice(series.length - 60) : series;
  return [shown.map((p) => p.t), shown.map((p) => p.rxBytes + p.txBytes)];
}

export const TICK_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300];

/** The smallest tick step whose ticks stay at least `minGapPx` apart, in seconds. */
export function tickStep(rangeSeconds: number, widthPx: number, minGapPx = 80): number {
  if (widthPx <= 0 || rangeSeconds <= 0) return TICK_STEPS[0];
  const pxPerSecond = widthPx / rangeSeconds;
  for (const step of TICK_STEPS) {
    if (step * pxPerSecond >= minGapPx) return step;
  }
  return TICK_STEPS[TICK_STEPS.length - 1];
}
