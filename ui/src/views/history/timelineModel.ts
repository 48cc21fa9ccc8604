import { dateLocale, tr } from '../../shell/i18n';
import { formatDuration, historyDeviceName, portChangeText, portPlace, type TimeRange } from './model';
import type { ObservationRow, RecordedDeviceRow } from '../../shell/wire.gen';

const MAX_LANES = 30;
const HOUR_MS = 3_600_000;

type ConnectionKind = 'running' | 'closed' | 'importOpenEnd' | 'import';

export function connectionKind(row: Pick<ObservationRow, 'origin' | 'disconnectedAtMs'>): ConnectionKind {
  const open = row.disconnectedAtMs === null || row.disconnectedAtMs === undefined;
  if (row.origin === 'live') return open ? 'running' : 'closed';
  return open ? 'importOpenEnd' : 'import';
}

export interface Lane {
  deviceId: string;
  name: string;
  sessions: ObservationRow[];
}

/** The most recently active devices with connections, at most 30, and how many had any. */
export function buildLanes(
  devices: RecordedDeviceRow[],
  connections: ObservationRow[],
  nowMs: number,
): { lanes: Lane[]; total: number } {
  const byDevice = new Map<string, ObservationRow[]>();
  for (const row of connections) {
    const list = byDevice.get(row.deviceId);
    if (list) list.push(row);
    else byDevice.set(row.deviceId, [row]);
  }
  const candidates: Array<{ lane: Lane; latest: number; order: number }> = [];
  devices.forEach((device, order) => {
    const sessions = byDevice.get(device.deviceId);
    if (!sessions || sessions.length === 0) return;
    let latest = -Infinity;
    for (const s of sessions) {
      const at = connectionKind(s) === 'running' ? nowMs : (s.disconnectedAtMs ?? s.connectedAtMs);
      if (at > latest) latest = at;
    }
    candidates.push({ lane: { deviceId: device.deviceId, name: historyDeviceName(device), sessions }, latest, order });
  });
  candidates.sort((a, b) => b.latest - a.latest || a.order - b.order);
  return { lanes: candidates.slice(0, MAX_LANES).map((c) => c.lane), total: candidates.length };
}

/** The range, or else the time up to now reaching back at least one hour. */
export function timeWindow(lanes: Lane[], range: TimeRange | null, nowMs: number): TimeRange {
  if (range !== null) return range;
  let earliest = nowMs - HOUR_MS;
  for (const lane of lanes) for (const s of lane.sessions) if (s.connectedAtMs < earliest) earliest = s.connectedAtMs;
  return { from: earliest, to: nowMs };
}

/** 30 % of the chart's width, between 72 and 180 px. */
export const labelWidth = (chartWidth: number): number => Math.round(Math.min(180, Math.max(72, chartWidth * 0.3)));

export const chartHeight = (laneCount: number): number => 64 + 24 * Math.max(1, laneCount);

/** Where a bar ends: now for a running connection, its start for one without a known end. */
export function barEnd(row: ObservationRow, nowMs: number): number {
  const kind = connectionKind(row);
  const end = kind === 'running' ? nowMs : kind === 'importOpenEnd' ? row.connectedAtMs : (row.disconnectedAtMs as number);
  return Math.max(end, row.connectedAtMs);
}

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const escapeHtml = (text: string): string => text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);

/** Axis labels by the window's length: dates only beyond 60 days, dates and times beyond one day, else times. */
export function axisLabelFormatter(window: TimeRange): (ms: number) => string {
  const length = window.to - window.from;
  const locale = dateLocale();
  const options: Intl.DateTimeFormatOptions =
    length > 60 * 86_400_000
      ? { day: '2-digit', month: '2-digit', year: '2-digit' }
      : length > 86_400_000
        ? { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' }
        : { hour: '2-digit', minute: '2-digit' };
  const format = new Intl.DateTimeFormat(locale, { ...options, hourCycle: 'h23' });
  return (ms) => format.format(ms);
}

let tooltipDate: { locale: string; format: Intl.DateTimeFormat } | null = null;
function tooltipDateText(ms: number): string {
  const locale = dateLocale();
  if (tooltipDate === null || tooltipDate.locale !== locale) {
    tooltipDate = {
      locale,
      format: new Intl.DateTimeFormat(locale, {
        day: '2-digit',
        month: '2-digit',
        year: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
      }),
    };
  }
  return tooltipDate.format.format(ms);
}

const IMPORT_ORIGIN_LABELS = (): Record<string, string> => ({
  importDevpkey: tr('aus den Geräte-Zeitstempeln von Windows', 'from the device timestamps of Windows'),
  importEventlog: tr('aus dem Kernel-PnP-Ereignisprotokoll', 'from the Kernel-PnP event log'),
});

/** The tooltip of a bar or a mark, as HTML; the name and the port places are escaped. */
export function connectionTooltip(name: string, row: ObservationRow, nowMs: number): string {
  const kind = connectionKind(row);
  const lines: string[] = [];
  lines.push(`<b><bdi>${escapeHtml(name)}</bdi></b>`);
  lines.push(`${tr('Beginn', 'Start')}: ${tooltipDateText(row.connectedAtMs)}`);
  const end =
    kind === 'running'
      ? tr('läuft', 'running')
      : row.disconnectedAtMs === null || row.disconnectedAtMs === undefined
        ? tr('unbekannt', 'unknown')
        : tooltipDateText(row.disconnectedAtMs);
  lines.push(`${tr('Ende', 'End')}: ${end}`);
  const duration =
    kind === 'importOpenEnd'
      ? tr('— (Ende nicht überliefert)', '— (end not recorded)')
      : formatDuration(Math.max(0, (kind === 'running' ? nowMs : (row.disconnectedAtMs as number)) - row.connectedAtMs)) +
        (kind === 'running' ? tr(' bis jetzt', ' until now') : '');
  lines.push(`${tr('Dauer', 'Duration')}: ${duration}`);
  lines.push(escapeHtml(portPlace(row.portChain)));
  if (row.portChanged) lines.push(escapeHtml(portChangeText(row)));
  if (row.origin !== 'live') lines.push(escapeHtml(`Import ${IMPORT_ORIGIN_LABELS()[row.origin] ?? row.origin}`));
  return lines.join('<br>');
}

export const SERIES_NAMES = (): Record<'closed' | 'running' | 'import' | 'portChange', string> => ({
  closed: tr('Verbindung', 'Connection'),
  running: tr('läuft (bis jetzt)', 'running (until now)'),
  import: tr('Import aus Windows', 'Import from Windows'),
  portChange: tr('Portwechsel', 'Port change'),
});

/** One drawn item: lane index, start, end, and the connection it stands for. */
export interface BarItem {
  lane: number;
  start: number;
  end: number;
  row: ObservationRow;
  name: string;
}

interface SeriesData {
  closed: BarItem[];
  running: BarItem[];
  import: BarItem[];
  portChange: BarItem[];
}

/** The bars and marks of the lanes, sorted into the four series. */
export function seriesData(lanes: Lane[], nowMs: number, window: TimeRange): SeriesData {
  const data: SeriesData = { closed: [], running: [], import: [], portChange: [] };
  lanes.forEach((lane, index) => {
    for (const row of lane.sessions) {
      const item: BarItem = { lane: index, start: row.connectedAtMs, end: barEnd(row, nowMs), row, name: lane.name };
      const kind = connectionKind(row);
      if (kind === 'closed') data.closed.push(item);
      else if (kind === 'running') data.running.push(item);
      else data.import.push(item);
      if (row.portChanged && row.connectedAtMs >= window.from && row.connectedAtMs <= window.to) {
        data.portChange.push({ ...item, end: row.connectedAtMs });
      }
    }
  });
  return data;
}

/**
 * The drawn extent of a bar: at least 3 px wide. A short bar that ends inside the plot
 * but would reach past its right edge grows to the left instead, so a connection that
 * began moments ago is not cut to nothing.
 */
export function barPixels(
  item: Pick<BarItem, 'start' | 'end'>,
  toX: (ms: number) => number,
  right = Infinity,
): { x1: number; x2: number } {
  const x1 = toX(item.start);
  const end = toX(item.end);
  const x2 = x1 + Math.max(3, end - x1);
  if (x2 > right && end <= right + 0.5) return { x1: Math.min(x1, right - 3), x2: right };
  return { x1, x2 };
}

/**
 * The pixel spans to draw for a lane's bars, left to right, cut to the plot (`left` to
 * `right`): bars that overlap on screen make one span. Over a long range thousands of
 * connections fall on a few pixels each, and the lane stays a few shapes however many
 * connections it holds.
 */
export function laneSpans(
  items: Array<Pick<BarItem, 'start' | 'end'>>,
  toX: (ms: number) => number,
  left: number,
  right: number,
): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  for (const item of items) {
    const { x1, x2 } = barPixels(item, toX, right);
    const from = Math.max(left, x1);
    const to = Math.min(right, x2);
    if (to > from) spans.push([from, to]);
  }
  spans.sort((a, b) => a[0] - b[0]);
  const merged: Array<[number, number]> = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last !== undefined && span[0] < last[1]) last[1] = Math.max(last[1], span[1]);
    else merged.push(span);
  }
  return merged;
}

/** The bar of a lane under the pointer, the one drawn last when bars overlap. */
export function barAt<T extends Pick<BarItem, 'start' | 'end'>>(
  items: T[],
  x: number,
  toX: (ms: number) => number,
  right = Infinity,
): T | null {
  for (let i = items.length - 1; i >= 0; i--) {
    const { x1, x2 } = barPixels(items[i], toX, right);
    if (x >= x1 - 0.5 && x <= x2 + 0.5) return items[i];
  }
  return null;
}

/** What a shape is traced into: the drawing calls of a canvas path, which the chart's own path object also has. */
export interface PathSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void;
  closePath(): void;
}

/** Traces a rectangle with rounded corners. */
export function traceRoundedRect(sink: PathSink, x: number, y: number, w: number, h: number, radius = 2): void {
  const r = Math.min(radius, w / 2, h / 2);
  const right = x + w;
  const bottom = y + h;
  sink.moveTo(x + r, y);
  sink.lineTo(right - r, y);
  sink.quadraticCurveTo(right, y, right, y + r);
  sink.lineTo(right, bottom - r);
  sink.quadraticCurveTo(right, bottom, right - r, bottom);
  sink.lineTo(x + r, bottom);
  sink.quadraticCurveTo(x, bottom, x, bottom - r);
  sink.lineTo(x, y + r);
  sink.quadraticCurveTo(x, y, x + r, y);
  sink.closePath();
}

/** The spans of a lane and the vertical extent of its bars: what a lane's shape draws. */
export interface LaneBarsShape {
  spans: Array<[number, number]>;
  top: number;
  bottom: number;
}

/** Traces a lane's bars, one rounded rectangle per span, into one path. */
export function traceLaneBars(sink: PathSink, shape: LaneBarsShape): void {
  for (const [left, right] of shape.spans) traceRoundedRect(sink, left, shape.top, right - left, shape.bottom - shape.top);
}

/**
 * Connections drawn per step of building the chart: each step is a task of its own. Each
 * step also pays the chart's fixed cost of an update, so smaller steps complete the chart
 * later, while the longest freeze on entering the view comes from other work by then.
 */
export const CONNECTIONS_PER_STEP = 2500;

/**
 * How far each step of building the chart draws: the lane count after each step, lanes
 * in order, a step holding lanes of up to `perStep` connections together (a busier lane
 * is a step of its own). The last step draws every lane.
 */
export function drawingSteps(lanes: Lane[], perStep = CONNECTIONS_PER_STEP): number[] {
  const ends: number[] = [];
  let count = 0;
  lanes.forEach((lane, index) => {
    if (count > 0 && count + lane.sessions.length > perStep) {
      ends.push(index);
      count = 0;
    }
    count += lane.sessions.length;
  });
  ends.push(lanes.length);
  return ends;
}

/**
 * Whether a lane's shape draws exactly what `traced` drew: the same spans and height. The
 * chart hands a shape a copy of the spans it was given, so they are compared by value.
 */
export function sameLaneBars(shape: LaneBarsShape, traced: LaneBarsShape | undefined): boolean {
  if (traced === undefined || shape.top !== traced.top || shape.bottom !== traced.bottom) return false;
  if (shape.spans === traced.spans) return true;
  if (shape.spans.length !== traced.spans.length) return false;
  return shape.spans.every(([from, to], i) => from === traced.spans[i][0] && to === traced.spans[i][1]);
}

/** The bars of one series gathered by lane, so each lane draws as one shape. */
export function byLane(items: BarItem[]): BarItem[][] {
  const lanes = new Map<number, BarItem[]>();
  for (const item of items) {
    const list = lanes.get(item.lane);
    if (list) list.push(item);
    else lanes.set(item.lane, [item]);
  }
  return [...lanes.values()];
}

/** What the timeline chart draws: its lanes, its time axis and the moment bars of running connections end. */
export interface TimelinePicture {
  lanes: Lane[];
  window: TimeRange;
  nowMs: number;
}

/** The width in pixels of the chart's plot area (its time axis) at a chart width. */
export const plotWidth = (chartWidth: number): number => chartWidth - labelWidth(chartWidth) - 12 - 16;

function sameRow(a: ObservationRow, b: ObservationRow): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as Array<keyof ObservationRow>;
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => a[key] === b[key]);
}

function sameLanes(a: Lane[], b: Lane[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((lane, i) => {
    const other = b[i];
    if (lane.deviceId !== other.deviceId || lane.name !== other.name) return false;
    if (lane.sessions.length !== other.sessions.length) return false;
    return lane.sessions.every((row, j) => sameRow(row, other.sessions[j]));
  });
}

/**
 * Whether two pictures of the timeline look the same on a chart of this width: the same
 * lanes with the same connections, and the time axis and "now" moved by less than one
 * pixel of the plot (a refresh reads the list again a few seconds later).
 */
export function samePicture(a: TimelinePicture, b: TimelinePicture, chartWidth: number): boolean {
  const plot = plotWidth(chartWidth);
  if (!(plot > 0)) return false;
  const span = b.window.to - b.window.from;
  if (!(span > 0) || a.window.to - a.window.from <= 0) return false;
  const pixel = span / plot;
  const moved = Math.max(
    Math.abs(a.window.from - b.window.from),
    Math.abs(a.window.to - b.window.to),
    Math.abs(a.nowMs - b.nowMs),
  );
  return moved < pixel && sameLanes(a.lanes, b.lanes);
}
