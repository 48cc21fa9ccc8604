import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend, device, hub, snapshot, flush } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { withAlpha } from '../../widgets/chartTheme';
import { formatBytes, formatCount, formatPercent, formatRate } from './format';
import { gapLine, peakProvenance, trafficKeyFigures } from './history';
import { pausedTimeText, sentFallback, sourceLabel, talkerShare, tierPanelModel, utilizationWarns } from './rows';
import { buildNameMap, chartColumns, makeNameOf, mergeFrameIntoSeries, mergeLatest, tickStep } from './series';
import { captureSentence } from './texts';
import { holdsTelemetryChannel, resetTrafficStoreForTests, useTrafficStore } from './trafficStore';
import type { SeriesPoint } from './types';
import type {
  CaptureCapabilityState,
  TelemetryFrame,
  TrafficHistory,
  TrafficHistoryPoint,
  TrafficMetrics,
  TrafficRow,
} from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

function metric(over: Partial<TrafficMetrics> = {}): TrafficMetrics {
  return {
    deviceId: 'disk',
    windowStartMs: 1_700_000_000_000,
    rxBytes: 100,
    txBytes: 10,
    utilizationPct: { value: 1, quality: 'derived', source: 'computed', note: null },
    quality: 'measured',
    source: 'io_block_storage_statistics',
    activity: 'active',
    tier: 'proxy',
    nominal: false,
    ...over,
  };
}

const frame = (traffic: TrafficMetrics[], seq = 1): TelemetryFrame => ({
  seq,
  sentAtMs: 0,
  traffic,
  power: [],
  tierActive: null,
});

describe('formatters', () => {
  it.each([
    [0, '0 B', '0 B'],
    [-5, '0 B', '0 B'],
    [Number.NaN, '0 B', '0 B'],
    [Number.POSITIVE_INFINITY, '0 B', '0 B'],
    [999, '999 B', '999 B'],
    [1000, '1,0 kB', '1.0 kB'],
    [99_949, '99,9 kB', '99.9 kB'],
    [100_000, '100 kB', '100 kB'],
    [123_456, '123 kB', '123 kB'],
    [1_234_567, '1,2 MB', '1.2 MB'],
    [1e15, '1000 TB', '1000 TB'],
  ])('formatBytes(%s) is %s in German and %s in English', (n, de, en) => {
    setLanguage('de');
    expect(formatBytes(n)).toBe(de);
    setLanguage('en');
    expect(formatBytes(n)).toBe(en);
  });

  it('writes rates, percentages and counts in both languages', () => {
    expect(formatRate(1500)).toBe('1,5 kB/s');
    expect(formatPercent(79.95)).toBe('80,0 %');
    expect([formatCount(9999), formatCount(10_000), formatCount(2_500_000)]).toEqual(['9999', '10 Tsd.', '2,5 Mio.']);
    setLanguage('en');
    expect(formatRate(0)).toBe('0 B/s');
    expect([formatCount(10_499), formatCount(1_000_000)]).toEqual(['10 k', '1.0 M']);
  });

  it.each([
    ['#34D399', 0.15, 'rgba(52, 211, 153, 0.15)'],
    ['#fff', 0.5, 'rgba(255, 255, 255, 0.5)'],
    ['oklch(0.7 0.1 200)', 0.125, 'color-mix(in srgb, oklch(0.7 0.1 200) 13%, transparent)'],
    ['', 0.3, ''],
  ])('withAlpha(%s, %s)', (color, alpha, out) => {
    expect(withAlpha(color, alpha)).toBe(out);
  });
});

describe('series merge', () => {
  it('leaves out nominal and unavailable metrics and adds no point when nothing counts', () => {
    const series: SeriesPoint[] = [{ t: 1, rxBytes: 1, txBytes: 1 }];
    const audio = metric({ deviceId: 'mic', nominal: true, source: 'core_audio_nominal', rxBytes: 9999 });
    const hid = metric({ deviceId: 'kbd', quality: 'unavailable', rxBytes: 0, txBytes: 0 });
    expect(mergeFrameIntoSeries(series, frame([audio, hid]))).toBe(series);
    const next = mergeFrameIntoSeries(series, frame([audio, metric()]));
    expect(next.at(-1)).toEqual({ t: 1_700_000_000, rxBytes: 100, txBytes: 10 });
  });

  it('sums devices of one second and adds a second frame of the same second into that point', () => {
    const a = metric({ deviceId: 'a', windowStartMs: 5_000, rxBytes: 10, txBytes: 1 });
    const b = metric({ deviceId: 'b', windowStartMs: 5_000, rxBytes: 20, txBytes: 2 });
    let s = mergeFrameIntoSeries([], frame([a, b]));
    s = mergeFrameIntoSeries(s, frame([metric({ windowStartMs: 5_400, rxBytes: 5, txBytes: 5 })]));
    expect(s).toEqual([{ t: 5, rxBytes: 35, txBytes: 8 }]);
    s = mergeFrameIntoSeries(s, frame([metric({ windowStartMs: 6_000, rxBytes: 1, txBytes: 1 })]));
    expect(s.map((p) => p.t)).toEqual([5, 6]);
  });

  it('spreads a frame of several seconds over its seconds, one estimated point each, totals intact', () => {
    // Three seconds of two devices, as sent after a three-second counter interval.
    const traffic = [0, 1, 2].flatMap((i) => [
      metric({ deviceId: 'a', windowStartMs: 10_000 + i * 1000, rxBytes: 300, txBytes: 30, quality: 'estimated' }),
      metric({ deviceId: 'b', windowStartMs: 10_000 + i * 1000, rxBytes: 3, txBytes: 0, quality: 'estimated' }),
    ]);
    const s = mergeFrameIntoSeries([{ t: 9, rxBytes: 1, txBytes: 1 }], frame(traffic));
    expect(s).toEqual([
      { t: 9, rxBytes: 1, txBytes: 1 },
      { t: 10, rxBytes: 303, txBytes: 30, estimated: true },
      { t: 11, rxBytes: 303, txBytes: 30, estimated: true },
      { t: 12, rxBytes: 303, txBytes: 30, estimated: true },
    ]);
    const total = s.slice(1).reduce((sum, p) => sum + p.rxBytes, 0);
    expect(total).toBe(909);
  });

  it('marks nothing estimated when devices of one frame merely sit in different seconds', () => {
    const s = mergeFrameIntoSeries(
      [],
      frame([metric({ deviceId: 'a', windowStartMs: 7_000 }), metric({ deviceId: 'b', windowStartMs: 8_000 })]),
    );
    expect(s).toEqual([
      { t: 7, rxBytes: 100, txBytes: 10 },
      { t: 8, rxBytes: 100, txBytes: 10 },
    ]);
    // a device whose seconds were spread marks the frame even if the backend said measured
    const spread = mergeFrameIntoSeries([], frame([metric({ windowStartMs: 7_000 }), metric({ windowStartMs: 8_000 })]));
    expect(spread.every((p) => p.estimated)).toBe(true);
  });

  it('keeps the newest 300 points and the order of seconds', () => {
    let s: SeriesPoint[] = [];
    for (let i = 0; i < 310; i++) s = mergeFrameIntoSeries(s, frame([metric({ windowStartMs: i * 1000 })]));
    expect(s).toHaveLength(300);
    expect(s[0].t).toBe(10);
    expect(s.at(-1)!.t).toBe(309);
    // a late second is put in its place rather than after the newest
    s = mergeFrameIntoSeries(s, frame([metric({ windowStartMs: 305_500 })]));
    expect(s.find((p) => p.t === 306)!.rxBytes).toBe(200);
  });

  it('keeps the newest metric of each device', () => {
    const old = { a: metric({ deviceId: 'a', windowStartMs: 1000 }), z: metric({ deviceId: 'z' }) };
    const next = mergeLatest(
      old,
      frame([
        metric({ deviceId: 'a', windowStartMs: 3000, rxBytes: 3 }),
        metric({ deviceId: 'a', windowStartMs: 2000, rxBytes: 2 }),
      ]),
    );
    expect(next.a.rxBytes).toBe(3);
    expect(next.z).toBe(old.z);
  });

  it('shows the last window points, not the last window seconds', () => {
    const s = [0, 100, 200].map((t) => ({ t, rxBytes: t, txBytes: 1 }));
    expect(chartColumns(s, 60)).toEqual([
      [0, 100, 200],
      [0, 100, 200],
      [1, 1, 1],
    ]);
    expect(chartColumns(s, 2)[0]).toEqual([100, 200]);
  });

  it.each([
    [60, 600, 10],
    [300, 600, 60],
    [10, 1200, 1],
    [3000, 100, 300],
  ])('tick step over %s s on %s px is %s s', (range, width, step) => {
    expect(tickStep(range, width)).toBe(step);
  });
});

describe('names', () => {
  it('maps every stable id of the snapshot, uncorrelated traffic by its name, unknown ids by themselves', () => {
    const stick = device({ stableId: 'stick', product: '<b>x</b>&"\'' });
    const bare = device({ stableId: 'bare', vid: 0x1234, pid: 0xabcd });
    const nameOf = makeNameOf(
      buildNameMap(
        snapshot(1, [
          hub('root', [
            [
              1,
              device({
                stableId: 'h',
                product: 'Hub',
                childHub: hub(
                  'h',
                  [
                    [1, stick],
                    [2, bare],
                  ],
                  'c1',
                  [1],
                ),
              }),
            ],
          ]),
        ]),
      ),
    );
    expect(nameOf('stick')).toBe('<b>x</b>&"\'');
    expect(nameOf('bare')).toBe('VID 0x1234 / PID 0xABCD');
    expect(nameOf('h')).toBe('Hub');
    expect(nameOf('gone')).toBe('gone');
    expect(nameOf('etw-uncorrelated')).toBe('Unkorrelierter Verkehr');
    setLanguage('en');
    expect(nameOf('etw-uncorrelated')).toBe('Uncorrelated traffic');
  });
});

describe('table cells', () => {
  const row = (proxy: string): TrafficRow => ({
    deviceId: 'd',
    latest: null,
    sessionRxBytes: 0,
    sessionTxBytes: 0,
    proxy,
    explanation: 'x',
  });

  it.each([
    ['storage', null, 'Datenträger'],
    ['activityOnly', null, 'nicht messbar'],
    ['uncorrelated', null, 'ohne Zuordnung'],
    ['audioNominal', metric({ nominal: true, source: 'core_audio_nominal' }), 'Audio (nominal)'],
    ['notObservable', metric({ nominal: true, source: 'core_media_io_nominal' }), 'Video (nominal)'],
    ['notObservable', metric({ source: 'io_block_storage_statistics' }), 'Datenträger'],
    ['notObservable', metric({ source: 'bsd_interface_counters' }), 'Netzwerk'],
    ['network', metric({ source: 'computed' }), 'Netzwerk'],
  ] as const)('proxy %s with %o is labelled %s', (proxy, m, label) => {
    expect(sourceLabel(row(proxy), m)).toBe(label);
  });

  it('shows the activity under Sent when the rate is unavailable, and warns from 80 % on', () => {
    expect(sentFallback(metric({ quality: 'unavailable', activity: 'idle' }))).toBe('ruhig');
    expect(sentFallback(metric({ quality: 'unavailable', activity: 'unknown' }))).toBe('—');
    expect(sentFallback(null)).toBe('—');
    setLanguage('en');
    expect(sentFallback(metric({ quality: 'unavailable', activity: 'active' }))).toBe('active');
    expect([utilizationWarns(80), utilizationWarns(79.9)]).toEqual([true, false]);
  });

  it('scales talker bars to the largest rate', () => {
    const t = (bytesPerS: number) => ({ deviceId: String(bytesPerS), bytesPerS, rxBytesPerS: 0, txBytesPerS: 0 });
    const list = [t(300), t(100), t(0)];
    expect(list.map((x) => talkerShare(x, list))).toEqual([100, 33, 0]);
    expect(talkerShare(t(0), [t(0)])).toBe(0);
  });

  it('writes the paused time with the date only on another day', () => {
    const now = new Date(2026, 11, 16, 15, 0, 0);
    const today = new Date(2026, 11, 16, 14, 3, 7).getTime() / 1000;
    const earlier = new Date(2026, 11, 14, 9, 5, 1).getTime() / 1000;
    expect(pausedTimeText(today, now)).toBe('14:03:07 Uhr');
    expect(pausedTimeText(earlier, now)).toBe('14.12.2026, 09:05:01 Uhr');
    setLanguage('en');
    expect(pausedTimeText(today, now)).toBe('14:03:07');
    expect(pausedTimeText(earlier, now)).toBe('14/12/2026, 09:05:01');
  });
});

describe('capture tier panel', () => {
  const macCapability: CaptureCapabilityState = {
    activeTier: 'proxy',
    perfCountersBroken: false,
    tiers: [
      { tier: 'pcap', availability: { available: false, reason: 'platformUnsupported' } },
      { tier: 'etw', availability: { available: false, reason: 'platformUnsupported' } },
      { tier: 'proxy', availability: { available: true, reason: null } },
    ],
  };

  it('marks the active tier and lists C and B as not available on macOS', () => {
    const { badges, lines } = tierPanelModel(macCapability);
    expect(badges.map((b) => [b.label, b.tone])).toEqual([
      ['Stufe C · Mitschnitt', 'unavailable'],
      ['Stufe B · Trace-Sitzung', 'unavailable'],
      ['Stufe A · Systemzähler · aktiv', 'active'],
    ]);
    expect(lines.map((l) => `${l.label} — ${l.text}`)).toEqual([
      'Stufe C · Mitschnitt — Unter macOS nicht verfügbar. Vollständiger Paketmitschnitt zur Analyse in Wireshark.',
      'Stufe B · Trace-Sitzung — Unter macOS nicht verfügbar. Transfers auf Treiberebene, je Gerät und Endpunkt.',
    ]);
  });

  it('shows an available idle tier in the secondary colour and a missing tier muted, without lines', () => {
    const { badges, lines } = tierPanelModel({ activeTier: null, perfCountersBroken: false, tiers: [macCapability.tiers[2]] });
    expect(badges.map((b) => b.tone)).toEqual(['unavailable', 'unavailable', 'available']);
    expect(badges[2].label).toBe('Stufe A · Systemzähler');
    expect(lines).toEqual([]);
  });

  it('ends a tier A line without reason with "not available."', () => {
    setLanguage('en');
    const { lines } = tierPanelModel({
      activeTier: null,
      perfCountersBroken: false,
      tiers: [{ tier: 'proxy', availability: { available: false, reason: null } }],
    });
    expect(lines[0].text).toBe(
      'not available. Throughput of storage and network devices from operating system counters; audio and camera nominal.',
    );
  });

  it('says what tier A measures on macOS, or that no capture runs', () => {
    expect(captureSentence(true)).toBe(
      'Es läuft die Stufe A: Durchsatz für Speicher- und Netzwerkgeräte aus den Zählern des Betriebssystems, Audio und unkomprimiertes Kamerabild als nominale Bandbreite. Für alle anderen Klassen führt macOS keine Zähler — dort steht \u201E—" statt einer Null.',
    );
    setLanguage('en');
    expect(captureSentence(true)).toBe(
      'Tier A is running: throughput for storage and network devices from the counters of the operating system, audio and uncompressed camera video as nominal bandwidth. macOS keeps no counters for all other classes — they show "—" instead of a zero.',
    );
    expect(captureSentence(false)).toBe('No capture is running. The numbers only appear while this view is open.');
  });
});

describe('history', () => {
  const point = (tsMs: number, over: Partial<TrafficHistoryPoint> = {}): TrafficHistoryPoint => ({
    tsMs,
    rxBytes: 10,
    txBytes: 5,
    maxRxBps: 10,
    maxTxBps: 5,
    peakUpperBound: false,
    sampleCount: 1,
    quality: 'measured',
    source: 'io_block_storage_statistics',
    ...over,
  });
  const history = (points: TrafficHistoryPoint[], widthMs = 1000): TrafficHistory => ({
    resolution: 'raw',
    widthMs,
    points,
    truncated: false,
  });

  it('breaks the line one bucket after the last point before a gap, and only there', () => {
    const h = history([point(0), point(1000), point(4000, { rxBytes: 7 })]);
    expect(gapLine(h, (p) => p.rxBytes)).toEqual([
      [0, 10],
      [1000, 10],
      [2000, null],
      [4000, 7],
    ]);
    expect(gapLine(history([point(0), point(60_000)], 60_000), (p) => p.txBytes)).toEqual([
      [0, 5],
      [60_000, 5],
    ]);
  });

  it('computes total, average over measured seconds and coverage, capped at 100 %', () => {
    const h = history([point(0, { sampleCount: 30 }), point(60_000, { sampleCount: 30, rxBytes: 600 })], 60_000);
    const f = trafficKeyFigures(h, 0, 120_000);
    expect(f.totalBytes).toBe(10 + 5 + 600 + 5);
    expect(f.avgBytesPerS).toBe(Math.round(620 / 60));
    expect(f.coveragePct).toBe(50);
    expect(trafficKeyFigures(h, 0, 1000).coveragePct).toBe(100);
    const zero = trafficKeyFigures(history([point(0, { sampleCount: 0 })]), 0, 1000);
    expect([zero.avgBytesPerS, zero.coveragePct]).toEqual([0, 0]);
  });

  it.each([
    ['a measured second beats an upper bound of the same size', [true, false], [9, 9], false],
    ['an upper bound of the same size does not replace a measured second', [false, true], [9, 9], false],
    ['a larger upper bound wins', [false, true], [9, 12], true],
    ['an upper bound of 0 is no upper bound', [true], [0], false],
  ])('%s', (_name, bounds, maxima, upper) => {
    const points = maxima.map((m, i) => point(i * 1000, { maxRxBps: m, peakUpperBound: bounds[i] }));
    const f = trafficKeyFigures(history(points), 0, 10_000);
    expect(f.peakRxBytes).toBe(Math.max(...maxima));
    expect(f.peakRxUpperBound).toBe(upper);
  });

  it('marks an upper-bound peak estimated unless the provenance is missing or unavailable', () => {
    const p = { quality: 'measured' as const, source: 's' };
    expect(peakProvenance(p, true)).toEqual({ quality: 'estimated', source: 's' });
    expect(peakProvenance(p, false)).toBe(p);
    expect(peakProvenance({ quality: 'unavailable', source: 's' }, true)).toEqual({ quality: 'unavailable', source: 's' });
    expect(peakProvenance(null, true)).toBeNull();
  });
});

describe('traffic store', () => {
  const capability: CaptureCapabilityState = { activeTier: 'proxy', perfCountersBroken: false, tiers: [] };
  const overview = (capturing = true) => ({ rows: [{ deviceId: 'd' }], topTalkers: [], capability, capturing });

  beforeEach(() => resetTrafficStoreForTests());

  it('loads overview and capture state together; capturing needs a held channel', async () => {
    const backend = scriptedBackend({
      get_traffic_overview: () => overview(true),
      capture_state: () => ({ capability: { ...capability, activeTier: null }, pcap: { usable: false } }),
    });
    await useTrafficStore.getState().load();
    const s = useTrafficStore.getState();
    expect(s.rows).toHaveLength(1);
    expect(s.capability?.activeTier).toBeNull(); // from the capture state, not the overview
    expect(s.capturing).toBe(false);
    expect(backend.calls.map((c) => c.cmd).sort()).toEqual(['capture_state', 'get_traffic_overview']);
  });

  it('keeps what it showed when a load fails, and clears the error with the next load', async () => {
    let fail = false;
    scriptedBackend({
      get_traffic_overview: () => {
        if (fail) throw 'Keine Verbindung.';
        return overview();
      },
      capture_state: () => ({ capability }),
    });
    await useTrafficStore.getState().load();
    fail = true;
    await useTrafficStore.getState().load();
    expect(useTrafficStore.getState()).toMatchObject({ error: 'Keine Verbindung.', rows: [{ deviceId: 'd' }] });
    fail = false;
    await useTrafficStore.getState().load();
    expect(useTrafficStore.getState().error).toBeNull();
  });

  it('holds one channel, applies its frames, and drops frames after stop', async () => {
    const backend = scriptedBackend({ subscribe_telemetry: () => null, unsubscribe_telemetry: () => null });
    const started = useTrafficStore.getState().start();
    void useTrafficStore.getState().start(); // a second start while the first is pending opens nothing
    await started;
    expect(backend.calls.filter((c) => c.cmd === 'subscribe_telemetry')).toHaveLength(1);
    expect(useTrafficStore.getState().capturing).toBe(true);
    backend.push('subscribe_telemetry', frame([metric({ windowStartMs: 2000 })]));
    expect(useTrafficStore.getState().series).toEqual([{ t: 2, rxBytes: 100, txBytes: 10 }]);
    useTrafficStore.getState().stop();
    await flush();
    expect(backend.calls.at(-1)).toEqual({ cmd: 'unsubscribe_telemetry', args: { channelId: 1 } });
    backend.push('subscribe_telemetry', frame([metric({ windowStartMs: 3000 })]));
    expect(useTrafficStore.getState().series).toHaveLength(1);
    expect(useTrafficStore.getState().capturing).toBe(false);
    expect(holdsTelemetryChannel()).toBe(false);
  });

  it('gives the channel up when subscribing is rejected, so the next start tries again', async () => {
    let reject = true;
    scriptedBackend({
      subscribe_telemetry: () => {
        if (reject) throw 'Abgelehnt.';
        return null;
      },
    });
    await useTrafficStore.getState().start();
    expect(useTrafficStore.getState()).toMatchObject({ error: 'Abgelehnt.', capturing: false });
    expect(holdsTelemetryChannel()).toBe(false);
    reject = false;
    await useTrafficStore.getState().start();
    expect(useTrafficStore.getState().capturing).toBe(true);
  });

  it('resets all totals with a null device id and reloads; a rejection keeps the totals', async () => {
    let reject = false;
    const backend = scriptedBackend({
      traffic_reset_totals: () => {
        if (reject) throw 'Nicht möglich.';
        return null;
      },
      get_traffic_overview: () => overview(),
      capture_state: () => ({ capability }),
    });
    await useTrafficStore.getState().resetTotals(null);
    expect(backend.calls[0]).toEqual({ cmd: 'traffic_reset_totals', args: { deviceId: null } });
    expect(backend.calls).toHaveLength(3);
    reject = true;
    await useTrafficStore.getState().resetTotals();
    expect(useTrafficStore.getState().error).toBe('Nicht möglich.');
    expect(backend.calls).toHaveLength(4);
  });
});
