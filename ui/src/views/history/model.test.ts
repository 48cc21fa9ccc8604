import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import {
  categoryChoices,
  connectionOverlaps,
  filterDevices,
  filterRange,
  formatDuration,
  historyDeviceName,
  parseDay,
  portChangeText,
  START_FILTER,
  type HistoryFilter,
  type TimelineView,
} from './model';

afterEach(() => setLanguage('de'));

import { D, H, NOW, obs, recorded } from './testRows';

describe('formatDuration', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [29_999, '0 min'],
    [59_999, '1 min'],
    [59 * 60_000, '59 min'],
    [90 * 60_000, '1 h 30 min'],
    [2 * H, '2 h'],
    [23 * H + 59 * 60_000 + 31_000, '1 d 0 h'],
    [26 * H + 40 * 60_000, '1 d 2 h'],
    [3 * D + 5 * H + 59 * 60_000, '3 d 5 h'],
  ])('%s ms → %s', (ms, text) => {
    expect(formatDuration(ms as number | null)).toBe(text);
  });
});

describe('historyDeviceName', () => {
  it.each([
    [{ customName: 'Mein Stick', product: 'Cruzer', productName: 'X' }, 'Mein Stick'],
    [{ customName: '  ', product: 'Cruzer', productName: 'X' }, 'Cruzer'],
    [{ customName: null, product: '', productName: 'Unifying Receiver' }, 'Unifying Receiver'],
    [{ customName: '', product: null, productName: null }, '046D:C52B'],
    [{ vid: 0x5, pid: 0xab, customName: null, product: null, productName: ' ' }, '0005:00AB'],
  ])('%o → %s', (over, name) => {
    expect(historyDeviceName(recorded(over))).toBe(name);
  });
});

describe('connectionOverlaps', () => {
  const range = { from: NOW - D, to: NOW };
  it.each([
    ['closed inside', obs({ connectedAtMs: NOW - 5 * H, disconnectedAtMs: NOW - 4 * H }), true],
    ['closed before the range', obs({ connectedAtMs: NOW - 3 * D, disconnectedAtMs: NOW - 25 * H }), false],
    ['ends exactly at the start', obs({ connectedAtMs: NOW - 3 * D, disconnectedAtMs: NOW - D }), true],
    ['starts exactly at the end', obs({ connectedAtMs: NOW, disconnectedAtMs: NOW + H }), false],
    ['running since last week', obs({ connectedAtMs: NOW - 7 * D, disconnectedAtMs: null }), true],
    [
      'imported open end before the range',
      obs({ origin: 'importEventlog', connectedAtMs: NOW - 3 * D, disconnectedAtMs: null }),
      false,
    ],
    ['imported open end inside', obs({ origin: 'importDevpkey', connectedAtMs: NOW - H, disconnectedAtMs: null }), true],
  ])('%s', (_, row, expected) => {
    expect(connectionOverlaps(row, range, NOW)).toBe(expected);
  });

  it('a running connection does not reach a range that begins after now', () => {
    expect(
      connectionOverlaps(obs({ connectedAtMs: NOW - D, disconnectedAtMs: null }), { from: NOW + H, to: NOW + 2 * H }, NOW),
    ).toBe(false);
  });
});

describe('parseDay and filterRange', () => {
  it.each([
    ['2025-02-28', new Date(2025, 1, 28).getTime()],
    ['2024-02-29', new Date(2024, 1, 29).getTime()],
    ['2025-02-30', null],
    ['2025-13-01', null],
    ['2025-1-01', null],
    ['gestern', null],
  ])('parseDay(%s)', (text, ms) => {
    expect(parseDay(text)).toBe(ms);
  });

  const custom = (customFrom: string, customTo: string) => filterRange({ range: 'custom', customFrom, customTo }, NOW);

  it('gives the presets relative to now and nothing for "all"', () => {
    expect(filterRange({ ...START_FILTER, range: 'all' }, NOW)).toEqual({ range: null, warning: null });
    expect(filterRange({ ...START_FILTER, range: '24h' }, NOW).range).toEqual({ from: NOW - D, to: NOW });
    expect(filterRange({ ...START_FILTER, range: '7d' }, NOW).range).toEqual({ from: NOW - 7 * D, to: NOW });
    expect(filterRange({ ...START_FILTER, range: '30d' }, NOW).range).toEqual({ from: NOW - 30 * D, to: NOW });
  });

  it('runs a custom range from local midnight to the midnight after the end day', () => {
    expect(custom('2026-06-01', '2026-06-03').range).toEqual({
      from: new Date(2026, 5, 1).getTime(),
      to: new Date(2026, 5, 4).getTime(),
    });
    expect(custom('2026-06-01', '').range).toEqual({ from: new Date(2026, 5, 1).getTime(), to: NOW });
    expect(custom('', '2026-06-03').range).toEqual({ from: 0, to: new Date(2026, 5, 4).getTime() });
    expect(custom('', '')).toEqual({ range: null, warning: null });
  });

  it('warns about unreadable dates and reversed ranges, and then filters nothing by time', () => {
    expect(custom('2025-02-30', '')).toEqual({ range: null, warning: 'Das Datum ist nicht lesbar.' });
    expect(custom('2026-06-05', '2026-06-01')).toEqual({
      range: null,
      warning: 'Das Ende liegt vor dem Beginn — der Zeitraum filtert so nicht.',
    });
    setLanguage('en');
    expect(custom('', '2025-02-30').warning).toBe('The date cannot be read.');
  });
});

describe('filterDevices', () => {
  const devices = [
    recorded({ deviceId: 'kbd', product: 'Keyboard', category: 'keyboard', openSinceMs: NOW - 7 * D, lastSeenMs: NOW }),
    recorded({ deviceId: 'rcv', category: 'hid', serialNumber: 'SN-77', lastSeenMs: NOW - 25 * H }),
    recorded({ deviceId: 'stick', product: 'Cruzer', manufacturer: 'SanDisk', category: 'storage', lastSeenMs: NOW - 2 * H }),
  ];
  const noTimeline: TimelineView = { loaded: false, truncated: false, fromMs: 0, sessions: [] };
  const ids = (f: Partial<HistoryFilter>, range: { from: number; to: number } | null = null, timeline = noTimeline) =>
    filterDevices(devices, { ...START_FILTER, ...f }, range, timeline, NOW).map((d) => d.deviceId);

  it('filters by connection state, search text and category', () => {
    expect(ids({})).toEqual(['kbd', 'rcv', 'stick']);
    expect(ids({ onlyDisconnected: true })).toEqual(['rcv', 'stick']);
    expect(ids({ query: ' 046d ' })).toEqual(['kbd', 'rcv', 'stick']);
    expect(ids({ query: 'sandisk' })).toEqual(['stick']);
    expect(ids({ query: 'sn-77' })).toEqual(['rcv']);
    expect(ids({ query: 'massenspeicher' })).toEqual(['stick']);
    expect(ids({ categories: ['hid', 'keyboard'] })).toEqual(['kbd', 'rcv']);
  });

  it('falls back to first and last seen without a usable timeline', () => {
    const range = { from: NOW - D, to: NOW };
    expect(ids({}, range)).toEqual(['kbd', 'stick']);
    // a truncated timeline is not used either
    const truncated = {
      loaded: true,
      truncated: true,
      fromMs: 0,
      sessions: [obs({ deviceId: 'rcv', disconnectedAtMs: NOW - H })],
    };
    expect(ids({}, range, truncated)).toEqual(['kbd', 'stick']);
    // nor one that starts later than the range
    const late = { loaded: true, truncated: false, fromMs: NOW - H, sessions: [obs({ deviceId: 'rcv' })] };
    expect(ids({}, range, late)).toEqual(['kbd', 'stick']);
  });

  it('judges the range by the connections of a loaded timeline', () => {
    const range = { from: NOW - D, to: NOW };
    const timeline = {
      loaded: true,
      truncated: false,
      fromMs: NOW - D,
      sessions: [
        obs({ deviceId: 'kbd', connectedAtMs: NOW - 7 * D, disconnectedAtMs: null }),
        obs({ deviceId: 'rcv', connectedAtMs: NOW - 2 * D, disconnectedAtMs: NOW - 25 * H }),
        obs({ deviceId: 'rcv', connectedAtMs: NOW - 3 * H, disconnectedAtMs: NOW - 2 * H }),
      ],
    };
    expect(ids({}, range, timeline)).toEqual(['kbd', 'rcv']);
  });
});

describe('texts', () => {
  it('names a port change with both places and a controller change', () => {
    const move = obs({ portChanged: true, previousControllerId: '1', previousPortChain: '1.2', portChain: '3' });
    expect(portChangeText(move)).toBe('Portwechsel: Port 1.2 → Port 3');
    setLanguage('en');
    expect(portChangeText({ ...move, previousControllerId: '2', previousPortChain: '' })).toBe(
      'Port change: Port unknown → Port 3 (different controller)',
    );
  });

  it('offers the distinct categories sorted by their label in the page language', () => {
    const list = [
      recorded({ category: 'storage' }),
      recorded({ category: 'mouse' }),
      recorded({ category: 'audio' }),
      recorded({ category: 'mouse' }),
    ];
    expect(categoryChoices(list)).toEqual(['audio', 'storage', 'mouse']); // Audio, Massenspeicher, Maus
    setLanguage('en');
    expect(categoryChoices(list)).toEqual(['audio', 'storage', 'mouse']); // Audio, Mass storage, Mouse
  });
});
