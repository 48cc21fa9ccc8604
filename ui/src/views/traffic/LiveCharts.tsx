import { useEffect, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { useAppStore } from '../../stores/appStore';
import { useTrafficStore } from './trafficStore';
import { observeWidth, themeColor, withAlpha } from '../../widgets/chartTheme';
import { formatRate } from './format';
import { liveTickText } from './rows';
import { chartColumns, sparklineColumns, TICK_STEPS } from './series';
import { T } from './texts';
import type { SeriesPoint } from './types';

/** The UI face of the theme, as a canvas font family list. */
function themeFont(): string {
  if (typeof document === 'undefined') return 'sans-serif';
  const family = getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim();
  return family !== '' ? family : 'Inter, sans-serif';
}

const widthOf = (el: HTMLElement, fallback: number) => Math.round(el.getBoundingClientRect().width) || fallback;

/** Options of the live throughput chart; colours are read from the theme now. */
function liveChartOptions(width: number, height: number): uPlot.Options {
  const text = themeColor('text-secondary');
  const border = themeColor('border');
  const rx = themeColor('traffic-rx', '#34D399');
  const tx = themeColor('traffic-tx', '#FB7185');
  const axis = {
    // the page's own face: a generic family name costs a font lookup on every label drawn
    font: `11px ${themeFont()}`,
    stroke: text,
    grid: { stroke: border, width: 1 },
    ticks: { stroke: border, width: 1 },
  };
  return {
    width,
    height,
    padding: [8, 28, 0, 0],
    legend: { show: false },
    cursor: { show: false },
    scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.1 : 1] } },
    axes: [
      {
        ...axis,
        space: 80,
        incrs: TICK_STEPS,
        values: (_u, splits, _axis, _space, incr) => splits.map((s) => liveTickText(s, incr)),
      },
      {
        ...axis,
        size: 76,
        values: (_u, splits) => splits.map((s) => formatRate(s)),
      },
    ],
    series: [
      {},
      { label: T.received(), stroke: rx, fill: withAlpha(rx, 0.15), width: 1.5, points: { show: false } },
      { label: T.sent(), stroke: tx, fill: withAlpha(tx, 0.15), width: 1.5, points: { show: false } },
    ],
  };
}

/**
 * The live chart: built when shown and when the theme, height or window changes. A new
 * series only replaces its data, drawn at once from the store's change, before the page
 * redraws the rest of the view for the same frame.
 */
export function LiveThroughputChart({ window, height = 180 }: { window: number; height?: number }) {
  const theme = useAppStore((s) => s.theme);
  const host = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const columns = (series: SeriesPoint[]) => chartColumns(series, window);
    const u = new uPlot(liveChartOptions(widthOf(el, 600), height), columns(useTrafficStore.getState().series), el);
    const unsubscribe = useTrafficStore.subscribe((state, previous) => {
      if (state.series !== previous.series) u.batch(() => u.setData(columns(state.series)));
    });
    const stop = observeWidth(el, (w) => u.setSize({ width: Math.round(w), height }));
    return () => {
      unsubscribe();
      stop();
      u.destroy();
    };
  }, [theme, height, window]);

  return <div ref={host} role="img" aria-label={T.chartLabel()} data-chart="live" className="w-full" />;
}

export function ThroughputSparkline({ series }: { series: SeriesPoint[] }) {
  const theme = useAppStore((s) => s.theme);
  const host = useRef<HTMLDivElement | null>(null);
  const chart = useRef<uPlot | null>(null);
  const latest = useRef(series);
  latest.current = series;

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const primary = themeColor('primary');
    const u = new uPlot(
      {
        width: widthOf(el, 240),
        height: 40,
        padding: [2, 0, 0, 0],
        legend: { show: false },
        cursor: { show: false },
        scales: { x: { time: true } },
        axes: [{ show: false }, { show: false }],
        series: [{}, { stroke: primary, fill: withAlpha(primary, 0.18), width: 1.25, points: { show: false } }],
      },
      sparklineColumns(latest.current),
      el,
    );
    chart.current = u;
    const stop = observeWidth(el, (w) => u.setSize({ width: Math.round(w), height: 40 }));
    return () => {
      stop();
      u.destroy();
      chart.current = null;
    };
  }, [theme]);

  useEffect(() => {
    chart.current?.setData(sparklineColumns(series));
  }, [series]);

  return <div ref={host} aria-hidden="true" data-chart="sparkline" className="w-full" />;
}
