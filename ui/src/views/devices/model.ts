import { tr } from '../../shell/i18n';
import { platformName } from '../../shell/platform';
import { categoryLabel, hex4, portText } from '../../widgets/format';
import type { FlatDeviceRow } from '../../shell/wire.gen';

export type StatusFilter = 'all' | 'connected' | 'problem';
type RowState = 'connected' | 'warning' | 'error';

const COLUMN_IDS = [
  'status',
  'name',
  'vendor',
  'category',
  'vid',
  'pid',
  'serial',
  'speed',
  'capableSpeed',
  'portPath',
  'connector',
  'controller',
  'instanceId',
] as const;
export type ColumnId = (typeof COLUMN_IDS)[number];

export const DEFAULT_COLUMNS: ColumnId[] = ['status', 'name', 'vendor', 'category', 'vid', 'pid', 'speed', 'portPath'];

interface ColumnMeta {
  id: ColumnId;
  header: () => string;
  width: number;
  minWidth: number;
  /** What sorting and the column filter work on. */
  value: (row: FlatDeviceRow) => string | number;
}

const text = (v: string | null | undefined): string => v ?? '';

function hasProblem(row: FlatDeviceRow): boolean {
  const code = row.device.problemCode;
  return code !== null && code !== undefined && code !== 0;
}

export function deviceRowStatus(row: FlatDeviceRow): RowState {
  if (hasProblem(row)) return 'error';
  if (row.device.identityConfidence === 'portBound') return 'warning';
  return 'connected';
}

export function deviceRowStatusTooltip(row: FlatDeviceRow): string {
  if (hasProblem(row)) {
    const n = row.device.problemCode;
    return tr(`${platformName()} meldet Problemcode ${n}`, `${platformName()} reports problem code ${n}`);
  }
  if (row.device.identityConfidence === 'portBound') {
    return tr('Ohne Seriennummer: nur über den Port identifizierbar', 'No serial number: identifiable by port only');
  }
  return tr('Verbunden und ohne Befund', 'Connected, no findings');
}

function connectorWord(isTypeC: boolean | null | undefined): string {
  if (isTypeC === true) return 'USB-C';
  if (isTypeC === false) return tr('Typ-A/B', 'Type-A/B');
  return '';
}

export const CATEGORY_EVIDENCE_TEXT = (): Record<string, string> => ({
  deviceClass: tr('aus der Geräteklasse', 'from the device class'),
  interfaceClasses: tr('aus den Interface-Klassen', 'from the interface classes'),
  compatibleIds: tr('aus den Compatible-IDs von Windows', 'from the compatible IDs reported by Windows'),
  none: tr('keine Klassenangabe verfügbar', 'no class information available'),
});

export const deviceColumns = (): ColumnMeta[] => [
  { id: 'status', header: () => 'Status', width: 64, minWidth: 56, value: (r) => deviceRowStatus(r) },
  { id: 'name', header: () => 'Name', width: 260, minWidth: 120, value: (r) => r.displayName },
  { id: 'vendor', header: () => tr('Hersteller', 'Vendor'), width: 170, minWidth: 100, value: (r) => text(r.vendorName) },
  {
    id: 'category',
    header: () => tr('Kategorie', 'Category'),
    width: 190,
    minWidth: 110,
    value: (r) => categoryLabel(r.category),
  },
  { id: 'vid', header: () => 'VID', width: 84, minWidth: 64, value: (r) => r.device.vid },
  { id: 'pid', header: () => 'PID', width: 84, minWidth: 64, value: (r) => r.device.pid },
  {
    id: 'serial',
    header: () => tr('Seriennummer', 'Serial number'),
    width: 160,
    minWidth: 90,
    value: (r) => text(r.device.serialNumber),
  },
  { id: 'speed', header: () => 'Speed', width: 110, minWidth: 80, value: (r) => r.device.speed },
  {
    id: 'capableSpeed',
    header: () => 'Speed max',
    width: 110,
    minWidth: 80,
    value: (r) => text(r.device.capableSpeed),
  },
  {
    id: 'portPath',
    header: () => tr('Port-Pfad', 'Port path'),
    width: 130,
    minWidth: 90,
    value: (r) => portText(r.portKey),
  },
  { id: 'connector', header: () => 'Connector', width: 110, minWidth: 80, value: (r) => connectorWord(r.isTypeC) },
  { id: 'controller', header: () => 'Controller', width: 220, minWidth: 120, value: (r) => r.controllerName },
  {
    id: 'instanceId',
    header: () => 'Instance-ID',
    width: 280,
    minWidth: 140,
    value: (r) => text(r.device.instanceId),
  },
];

/**
 * The text a column filter matches against. Text columns use their value; the numeric
 * VID and PID columns match the typed text against the four hex digits shown, with or
 * without a "0x" prefix, and against the decimal number.
 */
export function columnFilterMatches(value: string | number, typed: string): boolean {
  const needle = typed.trim().toLowerCase();
  if (needle === '') return true;
  if (typeof value === 'number') {
    const hex = value.toString(16).padStart(4, '0');
    const bare = needle.startsWith('0x') ? needle.slice(2) : needle;
    return hex.includes(bare) || String(value) === needle;
  }
  return value.toLowerCase().includes(needle);
}

export function deviceSearchText(row: FlatDeviceRow): string {
  const vid = row.device.vid.toString(16).padStart(4, '0');
  const pid = row.device.pid.toString(16).padStart(4, '0');
  return [
    row.displayName,
    text(row.vendorName),
    text(row.device.serialNumber),
    text(row.device.instanceId),
    vid,
    pid,
    `${vid}:${pid}`,
  ]
    .join(' ')
    .toLowerCase();
}

export interface RowFilter {
  query: string;
  categories: string[];
  status: StatusFilter;
  showHubs: boolean;
}

export function filterDeviceRows(rows: FlatDeviceRow[], filter: RowFilter): FlatDeviceRow[] {
  const q = filter.query.trim().toLowerCase();
  return rows.filter((row) => {
    if (!filter.showHubs && row.category === 'hub') return false;
    if (filter.categories.length > 0 && !filter.categories.includes(row.category)) return false;
    const problem = hasProblem(row);
    if (filter.status === 'problem' && !problem) return false;
    if (filter.status === 'connected' && problem) return false;
    if (q !== '' && !deviceSearchText(row).includes(q)) return false;
    return true;
  });
}

/** The category words of all rows, distinct, in plain code-unit order. */
export function categoryChips(rows: FlatDeviceRow[]): string[] {
  const words = [...new Set(rows.map((r) => r.category))];
  return words.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// ---------------------------------------------------------------------------------------
// Column sets

interface ColumnSet {
  name: string;
  columns: ColumnId[];
}

export interface ColumnSets {
  version: 1;
  active: string;
  sets: ColumnSet[];
}

export const STANDARD_SET = 'Standard';

export function defaultColumnSets(): ColumnSets {
  return {
    version: 1,
    active: STANDARD_SET,
    sets: [
      { name: STANDARD_SET, columns: [...DEFAULT_COLUMNS] },
      {
        name: 'Forensik',
        columns: ['status', 'name', 'vendor', 'vid', 'pid', 'serial', 'instanceId', 'portPath', 'controller'],
      },
      { name: 'Geschwindigkeit', columns: ['status', 'name', 'speed', 'capableSpeed', 'portPath', 'connector'] },
    ],
  };
}

export function columnSetLabel(name: string): string {
  switch (name) {
    case 'Standard':
      return tr('Standard', 'Default');
    case 'Forensik':
      return tr('Forensik', 'Forensics');
    case 'Geschwindigkeit':
      return tr('Geschwindigkeit', 'Speed');
    default:
      return name;
  }
}

function validSet(entry: unknown): ColumnSet | null {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return null;
  const { name, columns } = entry as { name?: unknown; columns?: unknown };
  if (typeof name !== 'string' || name.trim() === '') return null;
  if (!Array.isArray(columns) || columns.length === 0) return null;
  const seen = new Set<string>();
  for (const c of columns) {
    if (typeof c !== 'string' || !(COLUMN_IDS as readonly string[]).includes(c) || seen.has(c)) return null;
    seen.add(c);
  }
  return { name, columns: [...columns] as ColumnId[] };
}

export function parseColumnSets(stored: string | null | undefined): ColumnSets {
  if (stored === null || stored === undefined || stored.trim() === '') return defaultColumnSets();
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return defaultColumnSets();
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return defaultColumnSets();
  const { sets, active } = value as { sets?: unknown; active?: unknown };
  const kept = (Array.isArray(sets) ? sets : []).map(validSet).filter((s): s is ColumnSet => s !== null);
  if (kept.length === 0) return defaultColumnSets();
  if (!kept.some((s) => s.name === STANDARD_SET)) kept.unshift({ name: STANDARD_SET, columns: [...DEFAULT_COLUMNS] });
  const activeName = typeof active === 'string' && kept.some((s) => s.name === active) ? active : STANDARD_SET;
  return { version: 1, active: activeName, sets: kept };
}

export function serializeColumnSets(sets: ColumnSets): string {
  return JSON.stringify({
    version: 1,
    active: sets.active,
    sets: sets.sets.map((s) => ({ name: s.name, columns: s.columns })),
  });
}

export function activeColumns(sets: ColumnSets): ColumnId[] {
  const set = sets.sets.find((s) => s.name === sets.active);
  return set ? [...set.columns] : [...DEFAULT_COLUMNS];
}

/** The name the device menu and its dialogs use for a row. */
export function rowMenuName(row: FlatDeviceRow): string {
  return row.device.product ?? row.device.productName ?? row.device.stableId;
}

export const isInputCategory = (category: string): boolean => category === 'keyboard' || category === 'mouse';

export const hexCell = (n: number): string => hex4(n);
