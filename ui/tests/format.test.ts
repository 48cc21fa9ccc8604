import { afterEach, describe, expect, it } from 'vitest';
import { browserLanguage, setLanguage } from '../src/shell/i18n';
import {
  categoryLabel,
  deviceDisplayName,
  formatDecimal,
  formatVolts,
  formatWatts,
  hex4,
  pluralize,
  portText,
  speedLabel,
  speedRate,
} from '../src/widgets/format';
import { noteText, qualifiedText, qualityGlyphSvg, qualitySummary, weakestQuality } from '../src/widgets/quality';
import { errorText, updateFailure } from '../src/shell/errors';
import { eventDetailText, eventTone, filterEvents } from '../src/shell/events';
import { effectiveTrafficTier } from '../src/shell/config';
import { keyLabels } from '../src/shell/platform';
import type { DeviceEvent, TrafficConfig, TrafficTier } from '../src/shell/wire.gen';
import { appConfig } from './helpers';

afterEach(() => setLanguage('de'));

describe('formatDecimal', () => {
  const cases: Array<[number, number, string, string]> = [
    [1.25, 1, '1,3', '1.3'],
    [-1.25, 1, '-1,3', '-1.3'],
    [1234.5, 1, '1234,5', '1234.5'],
    [1234567.891, 2, '1234567,89', '1234567.89'],
    [0.05, 0, '0', '0'],
    [2.5, 0, '3', '3'],
    [-2.5, 0, '-3', '-3'],
    [-0.04, 1, '0,0', '0.0'],
    [7, 2, '7,00', '7.00'],
    [0.125, 2, '0,13', '0.13'],
  ];
  it.each(cases)('%d with %d decimals', (value, digits, de, en) => {
    setLanguage('de');
    expect(formatDecimal(value, digits)).toBe(de);
    setLanguage('en');
    expect(formatDecimal(value, digits)).toBe(en);
  });

  it('formats volts and watts from milli-units', () => {
    expect(formatVolts(5000)).toBe('5,0 V');
    expect(formatWatts(15500)).toBe('15,5 W');
    setLanguage('en');
    expect(formatVolts(5000)).toBe('5.0 V');
    expect(formatWatts(15500)).toBe('15.5 W');
  });
});

describe('small formatters', () => {
  it('pluralizes, pads hex and names ports', () => {
    expect([pluralize(1, 'Hub', 'Hubs'), pluralize(0, 'Hub', 'Hubs'), pluralize(2, 'Hub', 'Hubs')]).toEqual([
      '1 Hub',
      '0 Hubs',
      '2 Hubs',
    ]);
    expect(hex4(0x5ac)).toBe('05AC');
    expect(hex4(0x12345)).toBe('12345');
    expect(portText({ controllerId: 'c1', portChain: [2, 1, 4] })).toBe('Port 2.1.4');
  });

  it('names a device by product, then product name, then ids', () => {
    const base = { vid: 0x05ac, pid: 0x12a8, product: null, productName: null };
    expect(deviceDisplayName(base)).toBe('VID 0x05AC / PID 0x12A8');
    expect(deviceDisplayName({ ...base, productName: 'iPhone' })).toBe('iPhone');
    expect(deviceDisplayName({ ...base, product: 'Apple iPhone', productName: 'iPhone' })).toBe('Apple iPhone');
  });

  it('labels speeds and categories in the page language', () => {
    expect(speedRate('lowSpeed')).toBe('1,5 Mbit/s');
    expect(speedLabel('superSpeedGen1x2')).toBe('SuperSpeed 10 Gbit/s (2 Lanes)');
    expect(categoryLabel('storage')).toBe('Massenspeicher');
    setLanguage('en');
    expect(speedRate('lowSpeed')).toBe('1.5 Mbit/s');
    expect(speedRate('unknown')).toBe('—');
    expect(categoryLabel('whatever')).toBe('Unknown');
  });
});

describe('qualified values', () => {
  it('shows an em dash for a missing value, never zero', () => {
    const q = { value: null, quality: 'unavailable' as const, source: 'computed', note: null };
    expect(qualifiedText(q, (v: number) => String(v))).toBe('—');
    expect(qualifiedText(undefined, (v: number) => String(v))).toBe('—');
    expect(qualifiedText({ ...q, value: 0, quality: 'measured' }, (v: number) => `${v} mA`)).toBe('0 mA');
  });

  it('finds the weakest quality, first among equals, skipping unknown words', () => {
    expect(
      weakestQuality([
        { quality: 'measured', source: 'a' },
        { quality: 'estimated', source: 'b' },
        { quality: 'bogus', source: 'x' },
        { quality: 'estimated', source: 'c' },
        { quality: 'derived', source: 'd' },
      ]),
    ).toEqual({ quality: 'estimated', source: 'b' });
    expect(weakestQuality([])).toBeNull();
    expect(weakestQuality([{ quality: 'bogus', source: 'x' }])).toBeNull();
  });

  it('summarises with labels, falling back to keys', () => {
    expect(qualitySummary({ quality: 'derived', source: 'computed' })).toBe('Abgeleitet · In Kalvera berechnet');
    expect(qualitySummary({ quality: 'derived', source: 'mystery' })).toBe('Abgeleitet · mystery');
    expect(noteText('no_battery_present')).toMatch(/keinen Akku/);
    expect(noteText('toString')).toBeNull();
    expect(noteText(null)).toBeNull();
  });

  it('names sources in the language of the moment, though the table is built once per language', () => {
    expect(qualitySummary({ quality: 'derived', source: 'computed' })).toBe('Abgeleitet · In Kalvera berechnet');
    setLanguage('en');
    expect(qualitySummary({ quality: 'derived', source: 'computed' })).toBe('Derived · Calculated in Kalvera');
    setLanguage('de');
    expect(qualitySummary({ quality: 'derived', source: 'computed' })).toBe('Abgeleitet · In Kalvera berechnet');
  });

  it('writes the glyph as standalone SVG markup', () => {
    const svg = qualityGlyphSvg('unavailable');
    expect(svg).toMatch(/^<svg [^>]*width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">/);
    expect(svg.match(/<circle /g)).toHaveLength(2);
    expect(svg).not.toMatch(/strokeWidth/);
  });
});

describe('shell functions', () => {
  it('turns rejections into one sentence', () => {
    expect(errorText('')).toBe('');
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText({ message: '  ', code: 3 })).toBe('{"message":"  ","code":3}');
    expect(errorText({ message: 'Satz.' })).toBe('Satz.');
    expect(errorText(undefined)).toBe('Unbekannter Fehler.');
    setLanguage('en');
    expect(errorText(undefined)).toBe('Unknown error.');
    setLanguage('de');
    expect(errorText(42)).toBe('42');
    expect(updateFailure({ message: 'x', withdrawsOffer: true })).toEqual({ message: 'x', withdrawsOffer: true });
    expect(updateFailure('nein')).toEqual({ message: 'nein', withdrawsOffer: false });
  });

  it('picks the page language from the browser', () => {
    expect(browserLanguage({ language: ' DE-at ' })).toBe('de');
    expect(browserLanguage({ language: 'fr-FR' })).toBe('en');
    expect(browserLanguage({})).toBe('en');
  });

  it('shows the macOS modifier key', () => {
    expect(keyLabels(['Strg', 'K', 'Klick'])).toEqual(['⌘', 'K', 'Klick']);
    setLanguage('en');
    expect(keyLabels(['Klick'])).toEqual(['Click']);
  });

  const reconnect = (gapMs: number, samePort: boolean) => ({
    samePort,
    gapMs,
    oldPort: { controllerId: 'c1', portChain: [1] },
    newPort: { controllerId: 'c1', portChain: [samePort ? 1 : 2] },
  });
  const ev = (over: Partial<DeviceEvent>): DeviceEvent => ({
    id: 1,
    timestampUtcMs: 0,
    kind: 'deviceConnected',
    stableId: null,
    displayName: 'Stick',
    portKey: null,
    detail: 'none',
    instanceId: null,
    ...over,
  });

  it('describes event details', () => {
    expect(eventDetailText(ev({ detail: { reconnect: reconnect(2549, true) } }))).toBe('nach 2.5 s am selben Port');
    setLanguage('en');
    expect(eventDetailText(ev({ detail: { reconnect: reconnect(3000, false) } }))).toBe('after 3 s on a different port');
    expect(
      eventDetailText(ev({ detail: { problem: { code: 43, statusNtstatus: null, connectionStatus: 'deviceConnected' } } })),
    ).toBe('Problem code 43');
    expect(eventDetailText(ev({ detail: { speedChange: { old: 'highSpeed', new: 'fullSpeed' } } }))).toBe(
      'highSpeed → fullSpeed',
    );
    expect(eventDetailText(ev({ detail: { connect: { category: 'storage', speed: 'superSpeedGen1' } } }))).toBe('superSpeedGen1');
    expect(eventDetailText(ev({ detail: 'none' }))).toBeNull();
    expect(eventDetailText(ev({ detail: { eject: { outcome: 'ok' } } }))).toBeNull();
  });

  it('filters events by tone and by name or port', () => {
    const list = [
      ev({ id: 1, kind: 'hubConnected', displayName: 'Dock' }),
      ev({ id: 2, kind: 'ejectVetoed', displayName: 'Stick', portKey: { controllerId: 'c1', portChain: [2, 1] } }),
      ev({ id: 3, kind: 'speedChanged', displayName: 'Cam' }),
    ];
    expect(eventTone('ejectVetoed')).toBe('problem');
    expect(filterEvents(list, 'connected', '').map((e) => e.id)).toEqual([1]);
    expect(filterEvents(list, null, ' 2.1 ').map((e) => e.id)).toEqual([2]);
    expect(filterEvents(list, null, 'CAM').map((e) => e.id)).toEqual([3]);
    expect(filterEvents(list, 'neutral', 'dock')).toEqual([]);
  });

  it('derives the effective traffic tier from the active profile and the opt-ins', () => {
    const cfg = (tier: TrafficTier | null, traffic: Partial<TrafficConfig>) =>
      appConfig({
        profiles: {
          active: 'p',
          list: tier === null ? [] : [{ name: 'p', traffic_tier: tier, power_polling: true, notifications: true }],
        },
        traffic: { tier_a_enabled: false, ...traffic },
      });
    const cases: Array<[TrafficTier | null, Partial<TrafficConfig>, TrafficTier]> = [
      ['off', { tier_a_enabled: true }, 'off'],
      ['c', { tier_c_opt_in: true, tier_a_enabled: true }, 'c'],
      ['c', { tier_b_opt_in: true }, 'b'],
      ['b', { tier_a_enabled: true }, 'a'],
      [null, { tier_a_enabled: true }, 'a'],
      [null, {}, 'off'],
    ];
    for (const [tier, traffic, want] of cases) expect(effectiveTrafficTier(cfg(tier, traffic))).toBe(want);
  });
});
