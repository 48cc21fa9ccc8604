import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import {
  DEFAULT_COLUMNS,
  categoryChips,
  columnFilterMatches,
  columnSetLabel,
  defaultColumnSets,
  deviceRowStatus,
  deviceRowStatusTooltip,
  deviceSearchText,
  filterDeviceRows,
  parseColumnSets,
  serializeColumnSets,
  type RowFilter,
} from './model';
import { flatRow } from './testing/rows';

afterEach(() => setLanguage('de'));

const all: RowFilter = { query: '', categories: [], status: 'all', showHubs: true };

describe('row status', () => {
  it.each([
    [{ problemCode: 43 }, 'error', 'macOS meldet Problemcode 43'],
    [{ problemCode: 43, identityConfidence: 'portBound' as const }, 'error', 'macOS meldet Problemcode 43'],
    [
      { problemCode: 0, identityConfidence: 'portBound' as const },
      'warning',
      'Ohne Seriennummer: nur über den Port identifizierbar',
    ],
    [{ problemCode: null }, 'connected', 'Verbunden und ohne Befund'],
    [{ problemCode: 0 }, 'connected', 'Verbunden und ohne Befund'],
  ])('%o is %s', (device, state, tooltip) => {
    const row = flatRow({}, device);
    expect(deviceRowStatus(row)).toBe(state);
    expect(deviceRowStatusTooltip(row)).toBe(tooltip);
  });

  it('names the platform in English too', () => {
    setLanguage('en');
    expect(deviceRowStatusTooltip(flatRow({}, { problemCode: 10 }))).toBe('macOS reports problem code 10');
  });
});

describe('row filter', () => {
  const hub = flatRow({ category: 'hub', displayName: 'Hub' }, { category: 'hub' });
  const mouse = flatRow(
    { category: 'mouse', displayName: 'Mouse', vendorName: 'Logi' },
    { category: 'mouse', vid: 0x046d, pid: 0xc077, serialNumber: 'AbC123' },
  );
  const broken = flatRow({ category: 'storage', displayName: 'Disk' }, { category: 'storage', problemCode: 28 });
  const zero = flatRow({ category: 'storage', displayName: 'Stick' }, { category: 'storage', problemCode: 0 });
  const rows = [hub, mouse, broken, zero];
  const names = (f: Partial<RowFilter>) => filterDeviceRows(rows, { ...all, ...f }).map((r) => r.displayName);

  it.each<[Partial<RowFilter>, string[]]>([
    [{}, ['Hub', 'Mouse', 'Disk', 'Stick']],
    [{ showHubs: false }, ['Mouse', 'Disk', 'Stick']],
    [{ showHubs: false, categories: ['hub'] }, []],
    [{ categories: ['storage', 'mouse'] }, ['Mouse', 'Disk', 'Stick']],
    [{ status: 'problem' }, ['Disk']],
    [{ status: 'connected' }, ['Hub', 'Mouse', 'Stick']],
    [{ query: '  abc123 ' }, ['Mouse']],
    [{ query: '046d:' }, ['Mouse']],
    [{ query: '046d:c077' }, ['Mouse']],
    [{ query: 'LOGI' }, ['Mouse']],
    [{ query: 'mouse logi' }, ['Mouse']],
  ])('%o keeps %o', (filter, expected) => {
    expect(names(filter)).toEqual(expected);
  });

  it('builds the search text from names, serial, instance id and both ids', () => {
    const row = flatRow(
      { displayName: 'Pad', vendorName: null },
      { vid: 0x1a, pid: 0xbeef, serialNumber: null, instanceId: 'IOService:/X' },
    );
    expect(deviceSearchText(row)).toBe('pad   ioservice:/x 001a beef 001a:beef');
  });

  it('offers category chips of all rows, hubs included, in code-unit order', () => {
    expect(categoryChips([mouse, hub, broken, zero, flatRow({ category: 'Zeta' })])).toEqual(['Zeta', 'hub', 'mouse', 'storage']);
  });
});

describe('column filter matching', () => {
  it.each<[string | number, string, boolean]>([
    ['Logitech', 'TECH', true],
    ['Logitech', '', true],
    ['Logitech', 'sony', false],
    [0x046d, '046d', true],
    [0x046d, '46D', true],
    [0x046d, '0x046d', true],
    [0x046d, '1133', true],
    [0x046d, 'c077', false],
  ])('%s against %j is %s', (value, typed, expected) => {
    expect(columnFilterMatches(value, typed)).toBe(expected);
  });
});

describe('column sets', () => {
  const standard = DEFAULT_COLUMNS;

  it.each([null, '', '   ', 'not json', '[1,2]', '"text"', '{}', '{"sets":"x"}'])('falls back to the defaults for %j', (text) => {
    expect(parseColumnSets(text)).toEqual(defaultColumnSets());
  });

  it('rejects a set that lists a column twice and so yields the defaults', () => {
    const text = JSON.stringify({ version: 1, active: 'Twice', sets: [{ name: 'Twice', columns: ['name', 'name'] }] });
    expect(parseColumnSets(text)).toEqual(defaultColumnSets());
  });

  it('drops invalid sets one by one and puts Standard first when missing', () => {
    const text = JSON.stringify({
      active: 'Mine',
      sets: [
        { name: 'Mine', columns: ['name', 'serial'] },
        { name: ' ', columns: ['name'] },
        { name: 'Empty', columns: [] },
        { name: 'Unknown', columns: ['name', 'colour'] },
        'not an object',
      ],
    });
    expect(parseColumnSets(text)).toEqual({
      version: 1,
      active: 'Mine',
      sets: [
        { name: 'Standard', columns: standard },
        { name: 'Mine', columns: ['name', 'serial'] },
      ],
    });
  });

  it('falls back to Standard as active when the stored active names no kept set', () => {
    const text = JSON.stringify({ active: 'Gone', sets: [{ name: 'Mine', columns: ['name'] }] });
    expect(parseColumnSets(text).active).toBe('Standard');
  });

  it('writes compact JSON with keys in order, and its own output reads back unchanged', () => {
    const text = serializeColumnSets(defaultColumnSets());
    expect(text.startsWith('{"version":1,"active":"Standard","sets":[{"name":"Standard","columns":["status","name"')).toBe(true);
    expect(serializeColumnSets(parseColumnSets(text))).toBe(text);
  });

  it('translates the three built-in names only', () => {
    setLanguage('en');
    expect(['Standard', 'Forensik', 'Geschwindigkeit', 'Mine'].map(columnSetLabel)).toEqual([
      'Default',
      'Forensics',
      'Speed',
      'Mine',
    ]);
  });
});
