import { useEffect, useRef } from 'react';
import { init, use as registerChartParts, type ECharts } from 'echarts/core';
import { PieChart } from 'echarts/charts';
import { TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { useAppStore } from '../../stores/appStore';
import { themeColor } from '../traffic';

registerChartParts([PieChart, TooltipComponent, SVGRenderer]);

export interface DonutSegment {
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
    // Made in a task of its own: the first screen's frame does not wait for the chart.
    const timer = window.setTimeout(() => {
      c = init(host, undefined, { renderer: 'svg', width: 120, height: 120 });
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
    }, 0);
    return () => {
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
