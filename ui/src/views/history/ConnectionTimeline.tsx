import { useEffect, useMemo, useRef } from 'react';
import { graphic, init, use as registerChartParts, type ECharts } from 'echarts/core';
import { CustomChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import type { TimeRange } from './model';
import type { TimelineState } from './historyStore';
import { themeColor, withAlpha } from '../../widgets/chartTheme';
import {
  axisLabelFormatter,
  barAt,
  byLane,
  chartHeight,
  connectionTooltip,
  drawingSteps,
  labelWidth,
  laneSpans,
  sameLaneBars,
  samePicture,
  traceLaneBars,
  seriesData,
  SERIES_NAMES,
  type BarItem,
  type Lane,
  type LaneBarsShape,
  type TimelinePicture,
} from './timelineModel';

registerChartParts([CustomChart, GridComponent, LegendComponent, TooltipComponent, SVGRenderer]);

/**
 * A lane's bars as one shape that traces its spans straight into the chart's path: with
 * thousands of connections no path text is written and parsed again on every build.
 */
const LANE_BARS = 'kalveraLaneBars';
const LaneBarsPath = graphic.extendShape({
  type: LANE_BARS,
  shape: { spans: [], top: 0, bottom: 0 } as LaneBarsShape,
  buildPath: (ctx, shape: LaneBarsShape) => traceLaneBars(ctx, shape),
});

/**
 * The shape keeps its traced path, and the chart the path's text, while it is handed the
 * same spans again: the chart is built in steps, and each step draws the lanes of the steps
 * before it anew; only the lanes new to the step are traced and written out.
 */
class LaneBars extends LaneBarsPath {
  traced?: LaneBarsShape;

  buildPath(ctx: Parameters<InstanceType<typeof LaneBarsPath>['buildPath']>[0], shape: LaneBarsShape): void {
    traceLaneBars(ctx, shape);
    this.traced = { ...shape };
  }

  dirtyShape(): void {
    if (sameLaneBars(this.shape as LaneBarsShape, this.traced)) this.markRedraw();
    else super.dirtyShape();
  }
}
graphic.registerShape(LANE_BARS, LaneBars);

type SeriesKey = 'closed' | 'running' | 'import' | 'portChange';
const SERIES_ORDER: SeriesKey[] = ['closed', 'running', 'import', 'portChange'];

interface RenderApi {
  value: (dim: number) => number;
  coord: (point: number[]) => number[];
  size: (value: number[]) => number[] | number;
}
interface RenderParams {
  dataIndex: number;
  coordSys: { x: number; y: number; width: number; height: number };
}

interface Pointer {
  x: number;
}

/** The theme's colours the chart is drawn in. */
function chartColors() {
  return {
    primary: themeColor('primary'),
    connected: themeColor('dev-connected'),
    secondary: themeColor('secondary'),
    warning: themeColor('warning'),
    surface: themeColor('surface'),
    elevated: themeColor('surface-elevated'),
    border: themeColor('border'),
    textPrimary: themeColor('text-primary'),
    textSecondary: themeColor('text-secondary'),
    muted: themeColor('muted'),
  };
}

function buildOption(
  lanes: Lane[],
  window: TimeRange,
  nowMs: number,
  width: number,
  pointer: Pointer,
  colors: ReturnType<typeof chartColors>,
  currentNow: () => number = () => nowMs,
) {
  const names = SERIES_NAMES();
  const data = seriesData(lanes, nowMs, window);
  const label = labelWidth(width);
  const bandSizeOf = (api: RenderApi): number => {
    const size = api.size([0, 1]);
    const band = Array.isArray(size) ? size[1] : size;
    return band > 0 ? band : 24;
  };

  // Bars are drawn as one shape per lane and series: thousands of connections stay a few
  // dozen elements. The tooltip finds the connection under the pointer.
  const groups: Record<SeriesKey, BarItem[][]> = {
    closed: byLane(data.closed),
    running: byLane(data.running),
    import: byLane(data.import),
    portChange: data.portChange.map((item) => [item]),
  };
  let toX: (ms: number) => number = () => 0;
  let right = Infinity;
  // A lane's spans while the time axis stays where it is, worked out once for all the steps
  // that draw the lane.
  const spansOf = new WeakMap<
    BarItem[],
    { from: number; scale: number; left: number; right: number; spans: Array<[number, number]> }
  >();

  const barRenderer =
    (key: SeriesKey, fill: string, stroke: string, dashed: boolean) => (params: RenderParams, api: RenderApi) => {
      const items = groups[key][params.dataIndex];
      const height = Math.max(6, 0.6 * bandSizeOf(api));
      const box = params.coordSys;
      // The time axis is linear: two points give every position without asking the axis per bar.
      const [xFrom, y] = api.coord([window.from, items[0].lane]);
      const [xTo] = api.coord([window.to, items[0].lane]);
      const scale = window.to > window.from ? (xTo - xFrom) / (window.to - window.from) : 0;
      toX = (ms) => xFrom + (ms - window.from) * scale;
      right = box.x + box.width;
      const top = Math.max(box.y, y - height / 2);
      const bottom = Math.min(box.y + box.height, y + height / 2);
      if (bottom <= top) return null;
      const known = spansOf.get(items);
      let spans: Array<[number, number]>;
      if (known && known.from === xFrom && known.scale === scale && known.left === box.x && known.right === right) {
        spans = known.spans;
      } else {
        spans = laneSpans(items, toX, box.x, right);
        spansOf.set(items, { from: xFrom, scale, left: box.x, right, spans });
      }
      if (spans.length === 0) return null;
      const shape: LaneBarsShape = { spans, top, bottom };
      return {
        type: LANE_BARS,
        shape,
        style: { fill, stroke, lineWidth: 1, lineDash: dashed ? [4, 3] : null },
      };
    };

  const markRenderer = (params: RenderParams, api: RenderApi) => {
    const item = groups.portChange[params.dataIndex][0];
    const [x, y] = api.coord([item.start, item.lane]);
    const box = params.coordSys;
    if (x < box.x || x > box.x + box.width) return null;
    return {
      type: 'polygon',
      z2: 10,
      shape: {
        points: [
          [x, y - 5],
          [x + 5, y],
          [x, y + 5],
          [x - 5, y],
        ],
      },
      style: { fill: colors.warning, stroke: colors.surface, lineWidth: 1 },
    };
  };

  const renderers: Record<SeriesKey, (params: RenderParams, api: RenderApi) => unknown> = {
    closed: barRenderer('closed', withAlpha(colors.primary, 0.75), colors.primary, false),
    running: barRenderer('running', colors.connected, colors.connected, false),
    import: barRenderer('import', withAlpha(colors.secondary, 0.2), colors.secondary, true),
    portChange: markRenderer,
  };
  const legendColors: Record<SeriesKey, string> = {
    closed: colors.primary,
    running: colors.connected,
    import: colors.secondary,
    portChange: colors.warning,
  };
  const formatAxis = axisLabelFormatter(window);
  const laneNames = new Map(lanes.map((l) => [l.deviceId, l.name]));

  return {
    animation: false,
    textStyle: { color: colors.textSecondary },
    // The grid keeps exactly these margins: no second pass to fit the labels into it.
    grid: { left: label + 12, right: 16, top: 30, bottom: 28, outerBoundsMode: 'none' },
    legend: {
      top: 0,
      left: label + 12,
      itemWidth: 16,
      itemHeight: 8,
      textStyle: { fontSize: 11, color: colors.textSecondary },
      inactiveColor: colors.muted,
      data: SERIES_ORDER.filter((key) => groups[key].length > 0).map((key) => names[key]),
    },
    tooltip: {
      trigger: 'item',
      confine: true,
      backgroundColor: colors.elevated,
      borderColor: colors.border,
      textStyle: { color: colors.textPrimary, fontSize: 11 },
      formatter: (params: { seriesIndex: number; dataIndex: number }) => {
        const key = SERIES_ORDER[params.seriesIndex];
        const items = groups[key]?.[params.dataIndex];
        if (!items) return '';
        const item = key === 'portChange' ? items[0] : barAt(items, pointer.x, toX, right);
        return item ? connectionTooltip(item.name, item.row, currentNow()) : '';
      },
    },
    xAxis: {
      type: 'time',
      min: window.from,
      max: window.to,
      axisLine: { lineStyle: { color: colors.border } },
      axisTick: { lineStyle: { color: colors.border } },
      axisLabel: {
        color: colors.textSecondary,
        fontSize: 10,
        hideOverlap: true,
        formatter: (value: number) => formatAxis(value),
      },
      splitLine: { show: true, lineStyle: { color: colors.border } },
    },
    yAxis: {
      type: 'category',
      inverse: true,
      data: lanes.map((l) => l.deviceId),
      axisLine: { lineStyle: { color: colors.border } },
      axisTick: { show: false },
      splitLine: { show: false },
      triggerEvent: true,
      axisLabel: {
        color: colors.textPrimary,
        fontSize: 11,
        width: label,
        overflow: 'truncate',
        ellipsis: '…',
        formatter: (id: string) => laneNames.get(id) ?? id,
      },
    },
    series: SERIES_ORDER.map((key) => ({
      type: 'custom',
      name: names[key],
      color: legendColors[key],
      z: key === 'portChange' ? 3 : 2,
      encode: { x: [1, 2], y: 0 },
      data: groups[key].map((items) => [
        items[0].lane,
        Math.min(...items.map((i) => i.start)),
        Math.max(...items.map((i) => i.end)),
      ]),
      renderItem: renderers[key],
    })),
  };
}

/** A chart and how to take it down again. */
interface BuiltChart {
  chart: ECharts;
  width: number;
  dispose: () => void;
}

/** The chart itself: one lane per device, one bar per connection. */
export function ConnectionTimelineChart({
  lanes,
  window: span,
  nowMs,
  onSelect,
}: {
  lanes: Lane[];
  window: TimeRange;
  nowMs: number;
  onSelect: (deviceId: string) => void;
}) {
  const hostRef = useRef<HTMLDivElement | null>(null);
  const theme = useAppStore((s) => s.theme);
  const selectRef = useRef(onSelect);
  selectRef.current = onSelect;

  // The chart on screen; it stays until the next one is complete.
  const shownRef = useRef<BuiltChart | null>(null);
  // The chart being built, hidden, in tasks of its own.
  const buildingRef = useRef<BuiltChart | null>(null);
  // A refresh that moves "now" by less than a pixel of the time axis, with the same
  // connections, draws the same picture: the chart on screen, or the one being built, stays
  // (its tooltips tell the durations of running connections up to the latest "now").
  const nowRef = useRef(nowMs);
  nowRef.current = nowMs;
  const keptRef = useRef<TimelinePicture | null>(null);
  const picture = useMemo(() => {
    const next: TimelinePicture = { lanes, window: span, nowMs };
    const kept = keptRef.current;
    const chart = buildingRef.current ?? shownRef.current;
    if (kept !== null && chart !== null && samePicture(kept, next, chart.width)) return kept;
    return next;
  }, [lanes, span, nowMs]);
  keptRef.current = picture;
  useEffect(
    () => () => {
      shownRef.current?.dispose();
      shownRef.current = null;
    },
    [],
  );

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const { lanes, window: span, nowMs } = picture;
    const height = chartHeight(lanes.length);
    let timer: number | undefined;
    let measuredWidth = 0;
    let pending: BuiltChart | null = null;
    let built: BuiltChart | null = null;

    // Built in tasks of its own once the page has been laid out, never inside the view's
    // own work: first the axes and legend, then in a task each the next few lanes' bars and
    // marks. The new chart is drawn hidden over the one on screen and replaces it only when
    // complete.
    const build = (width: number, colors: ReturnType<typeof chartColors>) => {
      const element = document.createElement('div');
      element.style.cssText = 'position:absolute;inset:0;visibility:hidden';
      host.appendChild(element);
      const chart: ECharts = init(element, undefined, { renderer: 'svg', width, height });
      // Noted in the capture phase, before the chart's own handlers ask for a tooltip.
      const pointer: Pointer = { x: -1 };
      const onMove = (e: MouseEvent) => {
        pointer.x = e.clientX - host.getBoundingClientRect().left;
      };
      host.addEventListener('mousemove', onMove, true);
      pending = buildingRef.current = {
        chart,
        width,
        dispose: () => {
          host.removeEventListener('mousemove', onMove, true);
          chart.dispose();
          element.remove();
        },
      };
      const option = buildOption(lanes, span, nowMs, width, pointer, colors, () => Math.max(nowMs, nowRef.current));
      // the series with the bars and marks of the lanes before `end`
      const upTo = (end: number) => option.series.map((s) => ({ ...s, data: s.data.filter((item) => item[0] < end) }));
      chart.setOption({ ...option, series: upTo(0) } as never);
      chart.on('click', (params) => {
        const p = params as unknown as { componentType: string; value: unknown; seriesIndex?: number; dataIndex: number };
        if (p.componentType === 'yAxis') {
          if (typeof p.value === 'string') selectRef.current(p.value);
          return;
        }
        if (p.componentType === 'series' && p.seriesIndex !== undefined) {
          const lane = lanes[(p.value as number[])[0]];
          if (lane) selectRef.current(lane.deviceId);
        }
      });
      const steps = drawingSteps(lanes);
      const lanesStep = () => {
        const end = steps.shift() as number;
        if (steps.length > 0) {
          chart.setOption({ series: upTo(end) } as never);
          timer = window.setTimeout(lanesStep, 0);
          return;
        }
        const next = pending as BuiltChart;
        pending = buildingRef.current = null;
        next.chart.setOption({ series: option.series } as never);
        if (measuredWidth > 0 && measuredWidth !== next.width) resize(next, measuredWidth);
        element.style.visibility = '';
        shownRef.current?.dispose();
        shownRef.current = built = next;
      };
      timer = window.setTimeout(lanesStep, 0);
    };
    const resize = (chart: BuiltChart, width: number) => {
      chart.width = width;
      const label = labelWidth(width);
      chart.chart.setOption({ grid: { left: label + 12 }, legend: { left: label + 12 }, yAxis: { axisLabel: { width: label } } });
      chart.chart.resize({ width, height });
    };
    const measured = (width: number) => {
      // a hidden chart keeps its width
      if (width > 0) measuredWidth = width;
      if (built !== null) {
        if (width > 0 && width !== built.width) resize(built, width);
        return;
      }
      if (timer !== undefined) return;
      const colors = chartColors();
      timer = window.setTimeout(() => build(Math.max(1, measuredWidth), colors), 0);
    };

    const stop = () => {
      window.clearTimeout(timer);
      pending?.dispose();
      pending = buildingRef.current = null;
    };
    if (typeof ResizeObserver === 'undefined') {
      measured(host.getBoundingClientRect().width);
      const onResize = () => measured(host.getBoundingClientRect().width);
      window.addEventListener('resize', onResize);
      return () => {
        window.removeEventListener('resize', onResize);
        stop();
      };
    }
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) measured(entry.contentRect.width);
    });
    observer.observe(host);
    return () => {
      observer.disconnect();
      stop();
    };
  }, [picture, theme]);

  return (
    <div
      ref={hostRef}
      role="img"
      aria-label={tr(
        `Zeitleiste der Verbindungen von ${lanes.length} Geräten`,
        `Timeline of the connections of ${lanes.length} devices`,
      )}
      data-testid="connection-timeline-chart"
      style={{ position: 'relative', width: '100%', height: chartHeight(lanes.length), cursor: 'pointer' }}
    />
  );
}

/** The "Timeline" section of the recorded-devices card. */
export function ConnectionTimeline({
  timeline,
  lanes,
  total,
  window,
  nowMs,
  onSelect,
}: {
  timeline: TimelineState;
  lanes: Lane[];
  total: number;
  window: TimeRange;
  nowMs: number;
  onSelect: (deviceId: string) => void;
}) {
  const heading = tr('Zeitleiste', 'Timeline');
  let body;
  if (timeline.error !== null) {
    body = (
      <p role="alert" className="text-xs text-error">
        {tr('Die Zeitleiste ließ sich nicht lesen', 'The timeline could not be read')}: {timeline.error}
      </p>
    );
  } else if (!timeline.loaded) {
    body = <p className="text-xs text-text-secondary">{tr('Lese Verbindungen …', 'Reading connections …')}</p>;
  } else if (lanes.length === 0) {
    body = (
      <p className="text-xs text-text-secondary">
        {tr(
          'Im gewählten Zeitraum hatte keines der gezeigten Geräte eine Verbindung.',
          'None of the devices shown had a connection in the selected range.',
        )}
      </p>
    );
  } else {
    body = (
      <>
        <ConnectionTimelineChart lanes={lanes} window={window} nowMs={nowMs} onSelect={onSelect} />
        <p className="mt-1 text-xs text-muted">
          {total > lanes.length &&
            tr(
              `Zeigt die ${lanes.length} zuletzt aktiven von ${total} Geräten. `,
              `Shows the ${lanes.length} most recently active of ${total} devices. `,
            )}
          {tr(
            'Ein Klick auf eine Bahn öffnet ein angeschlossenes Gerät im Detailbereich; bei einem getrennten klappt seine Zeile unten auf.',
            'Clicking a lane opens a connected device in the detail pane; for a disconnected one, its row expands below.',
          )}
        </p>
      </>
    );
  }
  return (
    <section aria-label={heading} className="mb-4">
      <h3 className="mb-2 text-xs font-semibold text-text-secondary">{heading}</h3>
      {body}
      {timeline.truncated && (
        <p className="mt-1 text-xs text-warning">
          {tr(
            'Im Zeitraum liegen mehr Verbindungen, als die Zeitleiste fasst — die ältesten fehlen. Der Zeitfilter richtet sich deshalb nach erstem und letztem Auftreten.',
            'The range holds more connections than the timeline can show — the oldest are missing. The time filter therefore uses first and last appearance.',
          )}
        </p>
      )}
    </section>
  );
}
