import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { D, H, NOW, obs, recorded } from './testRows';
import {
  axisLabelFormatter,
  barAt,
  barEnd,
  barPixels,
  byLane,
  buildLanes,
  chartHeight,
  connectionKind,
  connectionTooltip,
  drawingSteps,
  escapeHtml,
  labelWidth,
  laneSpans,
  traceLaneBars,
  traceRoundedRect,
  type PathSink,
  plotWidth,
  sameLaneBars,
  samePicture,
  seriesData,
  timeWindow,
  type TimelinePicture,
} from './timelineModel';
import type { ObservationRow } from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

describe('connection kinds and bar ends', () => {
  it.each([
    [obs({ origin: 'live', disconnectedAtMs: null }), 'running', NOW],
    [obs({ origin: 'live', disconnectedAtMs: NOW - H }), 'closed', NOW - H],
    [obs({ origin: 'importEventlog', disconnectedAtMs: null }), 'importOpenEnd', NOW - 2 * H],
    [obs({ origin: 'importDevpkey', disconnectedAtMs: NOW - H }), 'import', NOW - H],
    [obs({ origin: 'live', connectedAtMs: NOW - H, disconnectedAtMs: NOW - 2 * H }), 'closed', NOW - H],
  ])('%#', (row, kind, end) => {
    expect(connectionKind(row)).toBe(kind);
    expect(barEnd(row, NOW)).toBe(end);
  });
});

describe('lanes', () => {
  it('takes the 30 most recently active devices that have connections, equal activity in list order', () => {
    const devices = Array.from({ length: 33 }, (_, i) => recorded({ deviceId: `d${i}`, product: `Gerät ${i}` }));
    // d32 has no connection; d0 and d1 tie; d31 is running (activity = now)
    const rows = devices
      .slice(0, 32)
      .map((d, i) =>
        obs({ deviceId: d.deviceId, connectedAtMs: NOW - 100 * H, disconnectedAtMs: i < 2 ? NOW - 10 * H : NOW - (10 + i) * H }),
      );
    rows.push(obs({ deviceId: 'd31', connectedAtMs: NOW - 200 * H, disconnectedAtMs: null }));
    const { lanes, total } = buildLanes(devices, rows, NOW);
    expect(total).toBe(32);
    expect(lanes).toHaveLength(30);
    expect(lanes.slice(0, 3).map((l) => l.deviceId)).toEqual(['d31', 'd0', 'd1']);
    expect(lanes.map((l) => l.deviceId)).not.toContain('d30');
    expect(lanes[0].sessions).toHaveLength(2);
    expect(lanes[1].name).toBe('Gerät 0');
  });

  it('spans at least the last hour without a range, and the range with one', () => {
    const lanes = buildLanes(
      [recorded()],
      [obs({ connectedAtMs: NOW - 10 * 60_000, disconnectedAtMs: NOW - 60_000 })],
      NOW,
    ).lanes;
    expect(timeWindow(lanes, null, NOW)).toEqual({ from: NOW - H, to: NOW });
    const old = buildLanes([recorded()], [obs({ connectedAtMs: NOW - 3 * D })], NOW).lanes;
    expect(timeWindow(old, null, NOW)).toEqual({ from: NOW - 3 * D, to: NOW });
    expect(timeWindow(old, { from: 1, to: 2 }, NOW)).toEqual({ from: 1, to: 2 });
  });

  it('sizes the label column and the chart', () => {
    expect([100, 400, 601, 1000].map(labelWidth)).toEqual([72, 120, 180, 180]);
    expect(labelWidth(333)).toBe(100);
    expect([0, 1, 30].map(chartHeight)).toEqual([88, 88, 784]);
  });

  it('sorts bars into series and draws port-change marks only inside the window', () => {
    const lanes = buildLanes(
      [recorded({ deviceId: 'a' })],
      [
        obs({ deviceId: 'a', observationId: 1, disconnectedAtMs: null, portChanged: true, connectedAtMs: NOW - H }),
        obs({ deviceId: 'a', observationId: 2, portChanged: true, connectedAtMs: NOW - 3 * D, disconnectedAtMs: NOW - 2 * D }),
      ],
      NOW,
    ).lanes;
    const data = seriesData(lanes, NOW, { from: NOW - D, to: NOW });
    expect(data.running.map((b) => [b.start, b.end])).toEqual([[NOW - H, NOW]]);
    expect(data.closed).toHaveLength(1);
    expect(data.portChange.map((b) => b.row.observationId)).toEqual([1]);
  });
});

describe('axis labels', () => {
  const at = new Date(2026, 2, 7, 9, 5).getTime();
  it.each([
    [61 * D, '07.03.26', '07/03/26'],
    [2 * D, '07.03., 09:05', '07/03, 09:05'],
    [5 * H, '09:05', '09:05'],
  ])('window of %s ms', (length, de, en) => {
    expect(axisLabelFormatter({ from: 0, to: length })(at)).toBe(de);
    setLanguage('en');
    expect(axisLabelFormatter({ from: 0, to: length })(at)).toBe(en);
  });
});

describe('tooltip', () => {
  it('escapes the name and the port and ends with the port-change text', () => {
    const name = '<b>x</b>&"\'\u202E';
    const row = obs({
      portChain: '3"<i>',
      portChanged: true,
      previousControllerId: '1',
      controllerId: '1',
      previousPortChain: '1.2',
      connectedAtMs: NOW - 90 * 60_000,
      disconnectedAtMs: null,
    });
    const html = connectionTooltip(name, row, NOW);
    const lines = html.split('<br>');
    expect(lines[0]).toBe('<b><bdi>&lt;b&gt;x&lt;/b&gt;&amp;&quot;&#39;\u202E</bdi></b>');
    expect(lines[2]).toBe('Ende: läuft');
    expect(lines[3]).toBe('Dauer: 1 h 30 min bis jetzt');
    expect(lines[4]).toBe('Port 3&quot;&lt;i&gt;');
    expect(lines[5]).toBe('Portwechsel: Port 1.2 → Port 3&quot;&lt;i&gt;');
    expect(lines).toHaveLength(6);
  });

  it('words imported connections and unknown ends', () => {
    setLanguage('en');
    const open = connectionTooltip('Cam', obs({ origin: 'importEventlog', disconnectedAtMs: null }), NOW).split('<br>');
    expect(open.slice(2)).toEqual([
      'End: unknown',
      'Duration: — (end not recorded)',
      'Port 1',
      'Import from the Kernel-PnP event log',
    ]);
    const other = connectionTooltip('Cam', obs({ origin: 'somethingElse' }), NOW).split('<br>');
    expect(other.at(-1)).toBe('Import somethingElse');
    expect(other[3]).toBe('Duration: 1 h');
  });

  it('escapes every HTML-significant character', () => {
    expect(escapeHtml(`a<b>&"'c`)).toBe('a&lt;b&gt;&amp;&quot;&#39;c');
  });
});

describe('bars drawn by lane', () => {
  const toX = (ms: number) => ms / 1000; // one pixel per second

  it('finds the bar under the pointer, a short one by its 3 px, overlapping ones by the last drawn', () => {
    const items = [
      { start: 0, end: 10_000, id: 'a' },
      { start: 20_000, end: 20_500, id: 'short' },
      { start: 5_000, end: 8_000, id: 'over' },
    ];
    expect(barAt(items, 2, toX)?.id).toBe('a');
    expect(barAt(items, 6, toX)?.id).toBe('over');
    expect(barAt(items, 22.9, toX)?.id).toBe('short');
    expect(barAt(items, 15, toX)).toBeNull();
    expect(barPixels({ start: 20_000, end: 20_500 }, toX)).toEqual({ x1: 20, x2: 23 });
    // at the right edge a short bar grows to the left; one running past the edge is only cut
    expect(barPixels({ start: 99_500, end: 100_000 }, toX, 100)).toEqual({ x1: 97, x2: 100 });
    expect(barPixels({ start: 90_000, end: 120_000 }, toX, 100)).toEqual({ x1: 90, x2: 120 });
    expect(barAt([{ start: 99_900, end: 100_000 }], 97.5, toX, 100)).not.toBeNull();
  });

  it.each([
    [
      'bars apart stay apart, in order',
      [
        [50_000, 60_000],
        [10_000, 20_000],
      ],
      [
        [10, 20],
        [50, 60],
      ],
    ],
    [
      'overlapping bars make one span',
      [
        [10_000, 30_000],
        [20_000, 40_000],
        [35_000, 36_000],
      ],
      [[10, 40]],
    ],
    [
      'bars that only touch stay two',
      [
        [10_000, 20_000],
        [20_000, 30_000],
      ],
      [
        [10, 20],
        [20, 30],
      ],
    ],
    [
      'many short bars on a few pixels make one span',
      Array.from({ length: 1000 }, (_, i) => [10_000 + (i % 4) * 1000, 10_010 + (i % 4) * 1000]),
      [[10, 16]],
    ],
    [
      'bars are cut to the plot, and one outside it is left out',
      [
        [-5_000, 3_000],
        [95_000, 130_000],
        [150_000, 160_000],
      ],
      [
        [0, 3],
        [95, 100],
      ],
    ],
  ])('draws a lane as spans: %s', (_, bars, spans) => {
    const toX = (ms: number) => ms / 1000;
    expect(
      laneSpans(
        bars.map(([start, end]) => ({ start, end })),
        toX,
        0,
        100,
      ),
    ).toEqual(spans);
  });

  /** A sink that writes what is traced as SVG path commands. */
  const recorder = (): PathSink & { d: string } => {
    const sink = {
      d: '',
      moveTo: (x: number, y: number) => void (sink.d += `M${x} ${y}`),
      lineTo: (x: number, y: number) => void (sink.d += `L${x} ${y}`),
      quadraticCurveTo: (cx: number, cy: number, x: number, y: number) => void (sink.d += `Q${cx} ${cy} ${x} ${y}`),
      closePath: () => void (sink.d += 'Z'),
    };
    return sink;
  };

  it('gathers bars by lane and outlines each as a rounded rectangle', () => {
    const item = (lane: number) => ({ lane, start: 0, end: 1, row: obs(), name: '' });
    expect(byLane([item(0), item(2), item(0)]).map((g) => g.map((i) => i.lane))).toEqual([[0, 0], [2]]);
    const rect = (x: number, y: number, w: number, h: number) => {
      const sink = recorder();
      traceRoundedRect(sink, x, y, w, h);
      return sink.d;
    };
    expect(rect(10, 20, 30, 14)).toBe('M12 20L38 20Q40 20 40 22L40 32Q40 34 38 34L12 34Q10 34 10 32L10 22Q10 20 12 20Z');
    // a 3 px bar keeps corners that fit
    expect(rect(0, 0, 3, 14)).toBe('M1.5 0L1.5 0Q3 0 3 1.5L3 12.5Q3 14 1.5 14L1.5 14Q0 14 0 12.5L0 1.5Q0 0 1.5 0Z');
  });

  it('traces a lane as one path with a rectangle per span', () => {
    const sink = recorder();
    traceLaneBars(sink, {
      spans: [
        [0, 4],
        [10, 20],
      ],
      top: 5,
      bottom: 15,
    });
    expect(sink.d).toBe(
      'M2 5L2 5Q4 5 4 7L4 13Q4 15 2 15L2 15Q0 15 0 13L0 7Q0 5 2 5Z' +
        'M12 5L18 5Q20 5 20 7L20 13Q20 15 18 15L12 15Q10 15 10 13L10 7Q10 5 12 5Z',
    );
  });
});

describe('building the chart in steps', () => {
  const lanesOf = (...counts: number[]) =>
    counts.map((count, i) => ({ deviceId: `d${i}`, name: `D${i}`, sessions: Array.from({ length: count }, () => obs()) }));

  it.each([
    ['no lane: one step', [], [0]],
    ['few connections: every lane in one step', [3, 4, 5], [3]],
    ['lanes gathered up to the step size', [400, 400, 400, 400, 10], [3, 5]],
    ['a lane busier than a step is a step of its own', [10, 5000, 10], [1, 2, 3]],
    ['a lane exactly filling a step', [1200, 1], [1, 2]],
  ])('%s', (_, counts, steps) => {
    expect(drawingSteps(lanesOf(...counts), 1200)).toEqual(steps);
  });

  it('takes a lane for unchanged only with the same spans and height', () => {
    const traced = {
      spans: [
        [0, 4],
        [10, 20],
      ] as Array<[number, number]>,
      top: 5,
      bottom: 15,
    };
    const copy = { ...traced, spans: traced.spans.map(([a, b]) => [a, b] as [number, number]) };
    expect(sameLaneBars(copy, traced)).toBe(true);
    expect(sameLaneBars(copy, undefined)).toBe(false);
    expect(sameLaneBars({ ...copy, top: 6 }, traced)).toBe(false);
    expect(sameLaneBars({ ...copy, bottom: 16 }, traced)).toBe(false);
    expect(sameLaneBars({ ...copy, spans: [[0, 4]] }, traced)).toBe(false);
    expect(
      sameLaneBars(
        {
          ...copy,
          spans: [
            [0, 4],
            [10, 21],
          ],
        },
        traced,
      ),
    ).toBe(false);
  });
});

describe('whether a refresh changes the timeline picture', () => {
  // a chart 1000 px wide: the plot is 1000 - 180 - 28 = 792 px; a day on it is 109 s a pixel
  const WIDTH = 1000;
  const PIXEL = D / plotWidth(WIDTH);
  const lanesAt = (rows: ObservationRow[]) => buildLanes([recorded(), recorded({ deviceId: 'dev-b' })], rows, NOW).lanes;
  const rows = [
    obs({ connectedAtMs: NOW - 5 * H, disconnectedAtMs: NOW - 4 * H }),
    obs({ observationId: 2, deviceId: 'dev-b', connectedAtMs: NOW - H, disconnectedAtMs: null }),
  ];
  const picture = (shiftMs: number, laneRows = rows): TimelinePicture => ({
    lanes: lanesAt(laneRows.map((r) => ({ ...r }))),
    window: { from: NOW - D + shiftMs, to: NOW + shiftMs },
    nowMs: NOW + shiftMs,
  });
  const before = picture(0);

  it.each<[string, TimelinePicture, number, boolean]>([
    ['the same rows read again, "now" a few seconds on', picture(5_000), WIDTH, true],
    ['"now" just under a pixel on', picture(PIXEL - 1), WIDTH, true],
    ['"now" a pixel on', picture(PIXEL), WIDTH, false],
    ['"now" a few seconds on, on a chart a hundred times as wide', picture(5_000), 100 * WIDTH, false],
    ['"now" on, the axis start kept (a custom range)', { ...picture(5_000), window: before.window }, WIDTH, true],
    ['a connection ended', picture(5_000, [rows[0], { ...rows[1], disconnectedAtMs: NOW }]), WIDTH, false],
    ['a connection more', picture(5_000, [...rows, obs({ observationId: 3, connectedAtMs: NOW - 2 * H })]), WIDTH, false],
    [
      'a device renamed',
      { ...picture(5_000), lanes: lanesAt(rows).map((l, i) => (i === 0 ? { ...l, name: 'Neu' } : l)) },
      WIDTH,
      false,
    ],
    ['a device fewer', { ...picture(5_000), lanes: lanesAt(rows).slice(1) }, WIDTH, false],
    ['a chart not laid out', picture(0), 0, false],
  ])('%s', (_, after, width, same) => {
    expect(samePicture(before, after, width)).toBe(same);
  });
});
