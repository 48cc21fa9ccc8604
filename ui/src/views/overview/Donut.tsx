import { useEffect, useRef } from 'react';
import type { ECharts } from 'echarts/core';
import { useAppStore } from '../../stores/appStore';
import { themeColor } from '../traffic';

/** The chart library comes with the donut, after the first screen: the page starts without it. */
const loadChart = () => import('./donutChart');

type IdleWindow = {
  requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

interface DonutSegment {
  name: string;
  value: number;
  token: string;
  fallback: string;
}

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

function seriesData(segments: DonutSegment[]) {
  return segments.map((s) => ({ name: s.name, value: s.value, itemStyle: { color: themeColor(s.token, s.fallback) } }));
}

/** A 120 × 120 px donut drawn as SVG; made once per theme, later only its data changes. */
export function Donut({ segments, label }: { segments: DonutSegment[]; label: string }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const chart = useRef<ECharts | null>(null);
  const theme = useAppStore((s) => s.theme);
  const latest = useRef(segments);
  latest.current = segments;

  useEffect(() => {
    const host = ref.current;
    if (!host) return;
    let c: ECharts | null = null;
    let timer: number | undefined;
    let gone = false;
    const make = (makeChart: (host: HTMLElement, width: number, height: number) => ECharts) => {
      c = makeChart(host, 120, 120);
      chart.current = c;
      c.setOption({
        animation: false,
        tooltip: {
          trigger: 'item',
          confine: true,
          backgroundColor: themeColor('--color-surface-elevated', '#1a1e25'),
          borderColor: themeColor('--color-border', '#262c35'),
          textStyle: { color: themeColor('--color-text-primary', '#e8ecf1'), fontSize: 11 },
          formatter: (p: { name: string; value: number }) => `${escapeHtml(p.name)}: ${p.value}`,
        },
        series: [
          {
            type: 'pie',
            radius: ['52%', '78%'],
            label: { show: false },
            labelLine: { show: false },
            itemStyle: { borderWidth: 0 },
            data: seriesData(latest.current),
          },
        ],
      });
    };
    // The chart library is fetched once the page is idle after its first screen, and the
    // chart made in a task of its own: neither the first frame nor the bus's first figures
    // wait for the library, its start-up or the chart.
    const fetchLibrary = () =>
      void loadChart().then(({ makeChart }) => {
        if (gone) return;
        timer = window.setTimeout(() => make(makeChart), 0);
      });
    const idle = (window as IdleWindow).requestIdleCallback;
    const idleHandle = idle ? idle(fetchLibrary, { timeout: 1500 }) : undefined;
    if (idleHandle === undefined) timer = window.setTimeout(fetchLibrary, 0);
    return () => {
      gone = true;
      if (idleHandle !== undefined) (window as IdleWindow).cancelIdleCallback?.(idleHandle);
      window.clearTimeout(timer);
      c?.dispose();
      chart.current = null;
    };
  }, [theme]);

  useEffect(() => {
    chart.current?.setOption({ series: [{ data: seriesData(segments) }] });
  }, [segments]);

  return <div ref={ref} role="img" aria-label={label} style={{ width: 120, height: 120 }} className="shrink-0" />;
}
