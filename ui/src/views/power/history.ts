import { dateLocale, tr } from '../../shell/i18n';
import { formatDecimal } from '../../widgets/format';
import type { ChargePoint } from '../../shell/wire.gen';

// How the card places the recorded power history.

export const RANGES: Array<{ label: string; ms: number }> = [
  { label: '1 h', ms: 3_600_000 },
  { label: '24 h', ms: 86_400_000 },
  { label: '7 d', ms: 604_800_000 },
  { label: '30 d', ms: 2_592_000_000 },
];

export const DEFAULT_RANGE_MS = 86_400_000;

export function resolutionLabel(resolution: string): string {
  switch (resolution) {
    case 'raw':
      return tr('Einzelproben', 'Individual samples');
    case 'minute':
      return tr('Minuten', 'Minutes');
    case 'hour':
      return tr('Stunden', 'Hours');
    default:
      return resolution;
  }
}

export function dStateLabel(state: string): string {
  switch (state) {
    case 'd0':
      return tr('D0 – in Betrieb', 'D0 – working');
    case 'd1':
      return tr('D1 – leichter Energiesparzustand', 'D1 – light power saving');
    case 'd2':
      return tr('D2 – tieferer Energiesparzustand', 'D2 – deeper power saving');
    case 'd3':
      return tr('D3 – Ruhezustand', 'D3 – sleeping');
    default:
      return state.toUpperCase();
  }
}

/** Colour of a state as a CSS value over the theme's tokens. */
export function dStateColor(state: string): string {
  switch (state) {
    case 'd0':
      return 'var(--color-power)';
    case 'd1':
      return 'color-mix(in srgb, var(--color-power) 60%, transparent)';
    case 'd2':
      return 'color-mix(in srgb, var(--color-power) 35%, transparent)';
    default:
      return 'color-mix(in srgb, var(--color-muted) 50%, transparent)';
  }
}

/** Milliwatts as signed watts with one decimal: "+" above 0, the minus sign below, nothing at 0. */
export function signedWatts(milliwatts: number): string {
  const sign = milliwatts > 0 ? '+' : milliwatts < 0 ? '\u2212' : '';
  return `${sign}${formatDecimal(Math.abs(milliwatts) / 1000, 1)} W`;
}

/** The chart's points with a break wherever two neighbours lie more than `gapMs` apart. */
export function chargeSeries(points: ChargePoint[], gapMs: number): Array<[number, number | null]> {
  const out: Array<[number, number | null]> = [];
  points.forEach((p, i) => {
    out.push([p.tsMs, p.avgMw]);
    const next = points[i + 1];
    if (next && next.tsMs - p.tsMs > gapMs) out.push([p.tsMs + 1, null]);
  });
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Axis label: hours and minutes, with day and month in front for windows longer than a day. */
export function axisLabel(ms: number, spanMs: number): string {
  const d = new Date(ms);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (spanMs <= 86_400_000) return time;
  return `${d.toLocaleDateString(dateLocale(), { day: '2-digit', month: '2-digit' })} ${time}`;
}

/** Day, month, hour, minute and second in the page's locale. */
export function pointTime(ms: number): string {
  return new Date(ms).toLocaleString(dateLocale(), {
    day: '2-digit',
    month: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
}

/** Day, month, four-digit year, hour and minute in the page's locale. */
export function noteDate(ms: number): string {
  return new Date(ms).toLocaleString(dateLocale(), {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function chargeWord(avgMw: number): string {
  if (avgMw > 0) return tr('Akku lädt', 'battery charging');
  if (avgMw < 0) return tr('Akku entlädt', 'battery discharging');
  return tr('weder Laden noch Entladen', 'neither charging nor discharging');
}

/** Left and width of a segment in percent of the window; the width is at least 2 px on screen. */
export function segmentBox(fromMs: number, toMs: number, windowFrom: number, windowTo: number): { left: number; width: number } {
  const span = Math.max(windowTo - windowFrom, 1);
  const start = Math.max(fromMs, windowFrom);
  const end = Math.min(toMs, windowTo);
  return { left: ((start - windowFrom) * 100) / span, width: (Math.max(end - start, 0) * 100) / span };
}

export const markLeft = (tsMs: number, windowFrom: number, windowTo: number): number =>
  ((tsMs - windowFrom) * 100) / Math.max(windowTo - windowFrom, 1);
