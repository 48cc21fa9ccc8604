import { dateLocale, tr } from '../../shell/i18n';
import { categoryLabel, hex4 } from '../../widgets/format';
import type { IdentityConfidence, ObservationRow, RecordedDeviceRow } from '../../shell/wire.gen';

export interface TimeRange {
  from: number;
  to: number;
}

const DAY_MS = 86_400_000;

const blank = (text: string | null | undefined): boolean => text === null || text === undefined || text.trim() === '';

/**
 * The rows of a new read with every row that did not change replaced by the one read
 * before (the previous list itself when nothing changed): a refresh of a long list then
 * draws again only the rows that changed.
 */
export function keepUnchangedRows<T extends { deviceId: string }>(previous: readonly T[], next: T[]): T[] {
  const before = new Map(previous.map((row) => [row.deviceId, row]));
  const same = (a: T, b: T): boolean => {
    const keys = Object.keys(a) as Array<keyof T>;
    return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
  };
  const rows = next.map((row) => {
    const old = before.get(row.deviceId);
    return old !== undefined && same(old, row) ? old : row;
  });
  return rows.length === previous.length && rows.every((row, i) => row === previous[i]) ? (previous as T[]) : rows;
}

/** "046D:C52B" */
const vidPid = (row: Pick<RecordedDeviceRow, 'vid' | 'pid'>): string => `${hex4(row.vid)}:${hex4(row.pid)}`;

/** The custom name, else the product string, else the product name from the ID list, else the ids. */
export function historyDeviceName(
  row: Pick<RecordedDeviceRow, 'customName' | 'product' | 'productName' | 'vid' | 'pid'>,
): string {
  for (const candidate of [row.customName, row.product, row.productName]) {
    if (!blank(candidate)) return candidate as string;
  }
  return vidPid(row);
}

/** A duration as "12 min", "2 h", "1 h 30 min" or "1 d 2 h"; "—" for none. */
export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '—';
  const t = Math.round(ms / 60_000);
  if (t < 60) return `${t} min`;
  const h = Math.floor(t / 60);
  const r = t % 60;
  if (h < 24) return r === 0 ? `${h} h` : `${h} h ${r} min`;
  return `${Math.floor(h / 24)} d ${h % 24} h`;
}

/** Whether a connection touches the range at the given "now". */
export function connectionOverlaps(
  row: Pick<ObservationRow, 'connectedAtMs' | 'disconnectedAtMs' | 'origin'>,
  range: TimeRange,
  nowMs: number,
): boolean {
  if (row.connectedAtMs >= range.to) return false;
  if (row.disconnectedAtMs === null || row.disconnectedAtMs === undefined) {
    return row.origin === 'live' ? nowMs >= range.from : row.connectedAtMs >= range.from;
  }
  return row.disconnectedAtMs >= range.from;
}

// ---- filter ----

type RangeId = '24h' | '7d' | '30d' | 'all' | 'custom';
export const RANGE_IDS: RangeId[] = ['24h', '7d', '30d', 'all', 'custom'];

export const RANGE_PRESETS = (): Record<RangeId, { label: string; tooltip: string; lengthMs: number | null }> => ({
  '24h': {
    label: tr('letzte 24 Stunden', 'last 24 hours'),
    tooltip: tr(
      'Nur Geräte, die in den letzten 24 Stunden verbunden waren',
      'Only devices that were connected in the last 24 hours',
    ),
    lengthMs: DAY_MS,
  },
  '7d': {
    label: tr('7 Tage', '7 days'),
    tooltip: tr('Nur Geräte, die in den letzten 7 Tagen verbunden waren', 'Only devices that were connected in the last 7 days'),
    lengthMs: 7 * DAY_MS,
  },
  '30d': {
    label: tr('30 Tage', '30 days'),
    tooltip: tr(
      'Nur Geräte, die in den letzten 30 Tagen verbunden waren',
      'Only devices that were connected in the last 30 days',
    ),
    lengthMs: 30 * DAY_MS,
  },
  all: { label: tr('alles', 'all'), tooltip: tr('Keine Einschränkung nach Zeit', 'No restriction by time'), lengthMs: null },
  custom: {
    label: tr('eigener Zeitraum', 'custom range'),
    tooltip: tr(
      'Zeitraum über zwei Datumsfelder wählen; beide Tage zählen mit',
      'Pick a range with two date fields; both days are included',
    ),
    lengthMs: null,
  },
});

export interface HistoryFilter {
  query: string;
  onlyDisconnected: boolean;
  range: RangeId;
  customFrom: string;
  customTo: string;
  categories: string[];
}

export const START_FILTER: HistoryFilter = {
  query: '',
  onlyDisconnected: false,
  range: 'all',
  customFrom: '',
  customTo: '',
  categories: [],
};

export const filterIsSet = (f: HistoryFilter): boolean =>
  f.query.trim() !== '' || f.onlyDisconnected || f.range !== 'all' || f.categories.length > 0;

/** Local midnight of a YYYY-MM-DD day, or null when the text names no existing day. */
export function parseDay(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date.getTime();
}

function nextDay(midnight: number): number {
  const d = new Date(midnight);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
}

interface RangeResult {
  range: TimeRange | null;
  warning: string | null;
}

/** The time range the filter stands for, with "now" the time of the last read of the list. */
export function filterRange(filter: Pick<HistoryFilter, 'range' | 'customFrom' | 'customTo'>, nowMs: number): RangeResult {
  if (filter.range === 'all') return { range: null, warning: null };
  if (filter.range !== 'custom') {
    const length = RANGE_PRESETS()[filter.range].lengthMs ?? 0;
    return { range: { from: nowMs - length, to: nowMs }, warning: null };
  }
  const fromText = filter.customFrom.trim();
  const toText = filter.customTo.trim();
  const start = fromText === '' ? null : parseDay(fromText);
  const end = toText === '' ? null : parseDay(toText);
  if ((fromText !== '' && start === null) || (toText !== '' && end === null)) {
    return { range: null, warning: tr('Das Datum ist nicht lesbar.', 'The date cannot be read.') };
  }
  if (start !== null && end !== null && start > end) {
    return {
      range: null,
      warning: tr(
        'Das Ende liegt vor dem Beginn — der Zeitraum filtert so nicht.',
        'The end is before the start — the range does not filter like this.',
      ),
    };
  }
  if (start === null && end === null) return { range: null, warning: null };
  return { range: { from: start ?? 0, to: end === null ? nowMs : nextDay(end) }, warning: null };
}

/** What a search looks through: names, manufacturer, category, ids and serial number. */
function searchText(row: RecordedDeviceRow): string {
  return [
    historyDeviceName(row),
    row.product ?? '',
    row.productName ?? '',
    row.manufacturer ?? row.vendorName ?? '',
    categoryLabel(row.category),
    vidPid(row),
    row.serialNumber ?? '',
  ].join(' ');
}

export interface TimelineView {
  loaded: boolean;
  truncated: boolean;
  fromMs: number;
  sessions: ObservationRow[];
}

function groupByDevice(rows: ObservationRow[]): Map<string, ObservationRow[]> {
  const map = new Map<string, ObservationRow[]>();
  for (const row of rows) {
    const list = map.get(row.deviceId);
    if (list) list.push(row);
    else map.set(row.deviceId, [row]);
  }
  return map;
}

/** The recorded devices that pass the filter, in the list's order. */
export function filterDevices(
  devices: RecordedDeviceRow[],
  filter: HistoryFilter,
  range: TimeRange | null,
  timeline: TimelineView,
  nowMs: number,
): RecordedDeviceRow[] {
  const query = filter.query.trim().toLowerCase();
  const chosen = new Set(filter.categories);
  const judgeByTimeline = range !== null && timeline.loaded && !timeline.truncated && timeline.fromMs <= range.from;
  const byDevice = judgeByTimeline ? groupByDevice(timeline.sessions) : null;
  return devices.filter((row) => {
    if (filter.onlyDisconnected && row.openSinceMs !== null) return false;
    if (query !== '' && !searchText(row).trim().toLowerCase().includes(query)) return false;
    if (chosen.size > 0 && !chosen.has(row.category)) return false;
    if (range !== null) {
      if (byDevice !== null) {
        return (byDevice.get(row.deviceId) ?? []).some((s) => connectionOverlaps(s, range, nowMs));
      }
      return row.firstSeenMs < range.to && (row.openSinceMs !== null || row.lastSeenMs >= range.from);
    }
    return true;
  });
}

/** The distinct categories of the recorded devices, by their labels in the page language. */
export function categoryChoices(devices: RecordedDeviceRow[]): string[] {
  const distinct = [...new Set(devices.map((d) => d.category))];
  // one collator for the whole sort: a comparison that names its locale builds one each time
  const collator = new Intl.Collator(dateLocale());
  return distinct
    .map((c) => ({ c, label: categoryLabel(c) }))
    .sort((a, b) => collator.compare(a.label, b.label))
    .map((x) => x.c);
}

// ---- texts shared by the table and the timeline ----

let dateTimeFormat: { locale: string; format: Intl.DateTimeFormat } | null = null;

/** Date and time with year, two-digit month and day, hours and minutes. */
export function formatDateTime(ms: number): string {
  const locale = dateLocale();
  if (dateTimeFormat === null || dateTimeFormat.locale !== locale) {
    dateTimeFormat = {
      locale,
      format: new Intl.DateTimeFormat(locale, {
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
      }),
    };
  }
  return dateTimeFormat.format.format(ms);
}

export const isoUtc = (ms: number): string => new Date(ms).toISOString();

export const portPlace = (chain: string | null | undefined): string =>
  chain === null || chain === undefined || chain === '' ? tr('Port unbekannt', 'Port unknown') : `Port ${chain}`;

/** "Portwechsel: Port 1.2 → Port 3 (anderer Controller)" */
export function portChangeText(
  row: Pick<ObservationRow, 'portChain' | 'controllerId' | 'previousControllerId' | 'previousPortChain'>,
): string {
  const otherController =
    row.previousControllerId !== null && row.previousControllerId !== undefined && row.previousControllerId !== row.controllerId;
  return (
    `${tr('Portwechsel', 'Port change')}: ${portPlace(row.previousPortChain)} → ${portPlace(row.portChain)}` +
    (otherController ? tr(' (anderer Controller)', ' (different controller)') : '')
  );
}

/** "Gerät — 046D:C52B, Seriennummer X" */
export function nameTooltip(row: RecordedDeviceRow): string {
  const serial = blank(row.serialNumber) ? '' : tr(`, Seriennummer ${row.serialNumber}`, `, serial number ${row.serialNumber}`);
  return `${historyDeviceName(row)} — ${vidPid(row)}${serial}`;
}

export const identityLabel = (identity: IdentityConfidence): { label: string; tooltip: string } =>
  identity === 'serial'
    ? {
        label: tr('Seriennummer', 'Serial number'),
        tooltip: tr(
          'Das Gerät meldet eine brauchbare Seriennummer. Kalvera erkennt es an jedem Port wieder und markiert einen Portwechsel in der Chronik.',
          'The device reports a usable serial number. Kalvera recognizes it on any port and marks a port change in the history.',
        ),
      }
    : {
        label: tr('portgebunden', 'port-bound'),
        tooltip: tr(
          'Das Gerät meldet keine brauchbare Seriennummer. Kalvera erkennt es nur am selben Port wieder — an einem anderen Port erscheint es als neues Gerät, ein Portwechsel lässt sich deshalb nicht erkennen.',
          'The device does not report a usable serial number. Kalvera recognizes it only on the same port — on another port it appears as a new device, so a port change cannot be detected.',
        ),
      };

/** Closed connections plus the running one up to now, never negative. */
export const connectedTime = (row: RecordedDeviceRow, nowMs: number): number =>
  row.totalConnectedMs + (row.openSinceMs === null ? 0 : Math.max(0, nowMs - row.openSinceMs));
