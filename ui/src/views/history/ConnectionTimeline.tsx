import { useEffect, useMemo, useRef } from 'react';
import { init, use as registerChartParts, type ECharts } from 'echarts/core';
import { CustomChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import type { TimeRange } from './model';
import type { TimelineState } from './historyStore';
import { buildOption, chartColors, type Pointer } from './timelineOption';
import { chartHeight, drawingSteps, labelWidth, samePicture, type Lane, type TimelinePicture } from './timelineModel';

registerChartParts([CustomChart, GridComponent, LegendComponent, TooltipComponent, SVGRenderer]);

/** A chart and how to take it down again. */
interface BuiltChart {
  chart: ECharts;
  width: number;
  dispose: () => void;
}

/** A click on a lane's name, or on one of its bars, selects the lane's device. */
function laneClick(lanes: Lane[], select: (deviceId: string) => void) {
  return (params: unknown) => {
    const p = params as { componentType: string; value: unknown; seriesIndex?: number; dataIndex: number };
    if (p.componentType === 'yAxis') {
      if (typeof p.value === 'string') select(p.value);
      return;
    }
    if (p.componentType === 'series' && p.seriesIndex !== undefined) {
      const lane = lanes[(p.value as number[])[0]];
      if (lane) select(lane.deviceId);
    }
  };
}

/** Takes a built chart to a new width: its lane names get their share of it. */
function resizeChart(chart: BuiltChart, width: number, height: number) {
  chart.width = width;
  const label = labelWidth(width);
  chart.chart.setOption({ grid: { left: label + 12 }, legend: { left: label + 12 }, yAxis: { axisLabel: { width: label } } });
  chart.chart.resize({ width, height });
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
      chart.on(
        'click',
        laneClick(lanes, (deviceId) => selectRef.current(deviceId)),
      );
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
    const resize = (chart: BuiltChart, width: number) => resizeChart(chart, width, height);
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
