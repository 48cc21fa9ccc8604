import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { axisLabel, chargeSeries, chargeWord, dStateLabel, markLeft, segmentBox, signedWatts } from './history';
import type { ChargePoint } from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

const point = (tsMs: number, avgMw: number): ChargePoint => ({
  tsMs,
  avgMw,
  minMw: avgMw,
  maxMw: avgMw,
  sampleCount: 1,
  quality: 'measured',
  source: 'io_registry_battery',
});

describe('charge series', () => {
  it('breaks the line where neighbours lie more than the gap apart', () => {
    const t = Date.UTC(2026, 11, 16, 10, 0, 0);
    const series = chargeSeries([point(t, 1000), point(t + 1000, 1200), point(t + 300_000, -500)], 150_000);
    expect(series).toEqual([
      [t, 1000],
      [t + 1000, 1200],
      [t + 1001, null],
      [t + 300_000, -500],
    ]);
  });

  it('keeps neighbours exactly one gap apart joined', () => {
    expect(chargeSeries([point(0, 1), point(150_000, 2)], 150_000)).toHaveLength(2);
    expect(chargeSeries([], 150_000)).toEqual([]);
  });
});

describe('signed watts', () => {
  it.each([
    ['de', 12_345, '+12,3 W'],
    ['de', -4_060, '\u22124,1 W'],
    ['de', 0, '0,0 W'],
    ['en', 999, '+1.0 W'],
    ['en', -20, '\u22120.0 W'],
  ] as const)('%s: %i mW → %s', (lang, mw, text) => {
    setLanguage(lang);
    expect(signedWatts(mw)).toBe(text);
  });

  it('names charging, discharging and neither', () => {
    expect([chargeWord(5), chargeWord(-5), chargeWord(0)]).toEqual(['Akku lädt', 'Akku entlädt', 'weder Laden noch Entladen']);
  });
});

describe('power-state track', () => {
  it('clips a segment that starts before the window and gives zero-length segments zero width (the track adds 2 px)', () => {
    expect(segmentBox(-500, 250, 0, 1000)).toEqual({ left: 0, width: 25 });
    expect(segmentBox(400, 400, 0, 1000)).toEqual({ left: 40, width: 0 });
    expect(segmentBox(900, 5000, 0, 1000)).toEqual({ left: 90, width: 10 });
    expect(segmentBox(10, 20, 5, 5)).toEqual({ left: 500, width: 0 });
    expect(markLeft(250, 0, 1000)).toBe(25);
  });

  it.each([
    ['d0', 'D0 – in Betrieb'],
    ['d3', 'D3 – Ruhezustand'],
    ['unknown', 'UNKNOWN'],
  ])('labels %s as %s', (state, label) => {
    expect(dStateLabel(state)).toBe(label);
  });
});

describe('time axis', () => {
  it('shows the time only up to a day, with day and month before it for longer windows', () => {
    const ms = new Date(2026, 11, 16, 9, 5).getTime();
    expect(axisLabel(ms, 86_400_000)).toBe('09:05');
    expect(axisLabel(ms, 604_800_000)).toBe('16.12. 09:05');
    setLanguage('en');
    expect(axisLabel(ms, 604_800_000)).toBe('16/12 09:05');
  });
});
