import { weakestQuality } from '../../widgets/quality';
import { dateFormat } from './rows';
import type { DataQuality, TrafficHistory, TrafficHistoryPoint } from '../../shell/wire.gen';

type LinePoint = [number, number | null];

/** Line data of one series; an unmeasured stretch gets a gap value one bucket after its last point. */
export function gapLine(history: TrafficHistory, value: (p: TrafficHistoryPoint) => number): LinePoint[] {
  const out: LinePoint[] = [];
  let previous: TrafficHistoryPoint | null = null;
  for (const point of history.points) {
    if (previous !== null && point.tsMs - previous.tsMs > history.widthMs) {
      out.push([previous.tsMs + history.widthMs, null]);
    }
    out.push([point.tsMs, value(point)]);
    previous = point;
  }
  return out;
}

interface KeyFigures {
  peakRxBytes: number;
  peakRxUpperBound: boolean;
  peakTxBytes: number;
  peakTxUpperBound: boolean;
  totalBytes: number;
  avgBytesPerS: number;
  coveragePct: number;
}

function peak(points: TrafficHistoryPoint[], max: (p: TrafficHistoryPoint) => number): [number, boolean] {
  let best = 0;
  let upper = false;
  for (const p of points) {
    const m = max(p);
    if (m > best || (m === best && !p.peakUpperBound)) {
      upper = p.peakUpperBound && m > 0;
      best = Math.max(best, m);
    }
  }
  return [best, upper];
}

export function trafficKeyFigures(history: TrafficHistory, fromMs: number, toMs: number): KeyFigures {
  const points = history.points;
  const [peakRxBytes, peakRxUpperBound] = peak(points, (p) => p.maxRxBps);
  const [peakTxBytes, peakTxUpperBound] = peak(points, (p) => p.maxTxBps);
  let totalBytes = 0;
  let samples = 0;
  for (const p of points) {
    totalBytes += p.rxBytes + p.txBytes;
    samples += p.sampleCount;
  }
  const rangeMs = Math.max(1, toMs - fromMs);
  return {
    peakRxBytes,
    peakRxUpperBound,
    peakTxBytes,
    peakTxUpperBound,
    totalBytes,
    avgBytesPerS: samples === 0 ? 0 : Math.round(totalBytes / samples),
    coveragePct: Math.min(100, (samples * 1000 * 100) / rangeMs),
  };
}

export function historyProvenance(history: TrafficHistory | null): { quality: DataQuality; source: string } | null {
  if (!history) return null;
  return weakestQuality(history.points);
}

/** A peak's provenance: estimated when the peak is only an upper bound. */
export function peakProvenance(
  provenance: { quality: DataQuality; source: string } | null,
  upperBound: boolean,
): { quality: DataQuality; source: string } | null {
  if (provenance === null || !upperBound || provenance.quality === 'unavailable') return provenance;
  return { quality: 'estimated', source: provenance.source };
}

export function historyAxisText(ms: number, spansDays: boolean): string {
  const at = new Date(ms);
  const time = dateFormat('hm').format(at);
  if (!spansDays) return time;
  return `${dateFormat('dm').format(at)} ${time}`;
}

export function historyTooltipTime(ms: number): string {
  return dateFormat('full').format(new Date(ms));
}

export const spansMoreThanDay = (history: TrafficHistory): boolean =>
  history.points.length > 1 && history.points[history.points.length - 1].tsMs - history.points[0].tsMs > 86_400_000;
