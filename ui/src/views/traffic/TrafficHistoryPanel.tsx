import { useEffect, useRef, useState } from 'react';
import * as echarts from 'echarts/core';
import { LineChart } from 'echarts/charts';
import { DataZoomComponent, GridComponent, LegendComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { formatDecimal } from '../../widgets/format';
import { qualitySummary } from '../../widgets/quality';
import { EmptyState, QualityMark } from '../../widgets/widgets';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { observeWidth, themeColor, withAlpha } from '../../widgets/chartTheme';
import { formatBytes, formatRate } from './format';
import {
  gapLine,
  historyAxisText,
  historyProvenance,
  historyTooltipTime,
  peakProvenance,
  spansMoreThanDay,
  trafficKeyFigures,
} from './history';
import { H, HISTORY_RANGES, RESOLUTION_LABELS, T } from './texts';
import type { DataQuality, HistoryDeviceEntry, TrafficHistory } from '../../shell/wire.gen';

echarts.use([LineChart, GridComponent, TooltipComponent, LegendComponent, DataZoomComponent, SVGRenderer]);

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

/** The chart's options; colours are read from the theme now. */
function historyChartOptions(history: TrafficHistory): echarts.EChartsCoreOption {
  const rx = themeColor('traffic-rx', '#34D399');
  const tx = themeColor('traffic-tx', '#FB7185');
  const text = themeColor('text-secondary');
  const border = themeColor('border');
  const muted = themeColor('muted');
  const primary = themeColor('primary');
  const elevated = themeColor('surface-elevated');
  const spans = spansMoreThanDay(history);
  const byStart = new Map(history.points.map((p) => [p.tsMs, p]));
  const axisLabel = (value: number) => historyAxisText(value, spans);
  return {
    animation: false,
    color: [rx, tx],
    textStyle: { color: text },
    grid: { left: 56, right: 16, top: 28, bottom: 56 },
    legend: {
      top: 0,
      textStyle: { color: text, fontSize: 11 },
      inactiveColor: muted,
      data: [T.received(), T.sent()],
    },
    tooltip: {
      trigger: 'axis',
      backgroundColor: elevated,
      borderColor: border,
      textStyle: { color: themeColor('text-primary'), fontSize: 11 },
      axisPointer: { lineStyle: { color: themeColor('border-strong') } },
      formatter: (params: unknown) => {
        const list = (Array.isArray(params) ? params : [params]) as Array<{
          axisValue: number;
          marker: string;
          seriesName: string;
          value: [number, number | null];
        }>;
        if (list.length === 0) return '';
        const at = Number(list[0].value?.[0] ?? list[0].axisValue);
        const lines = [escapeHtml(historyTooltipTime(at))];
        for (const p of list) {
          const v = p.value?.[1];
          const shown = v === null || v === undefined ? H.notMeasured() : formatBytes(v);
          lines.push(`${p.marker}${escapeHtml(p.seriesName)}: ${escapeHtml(shown)}`);
        }
        const point = byStart.get(at);
        if (point) lines.push(escapeHtml(qualitySummary(point)));
        return lines.filter((l) => l !== '').join('<br/>');
      },
    },
    xAxis: {
      type: 'time',
      axisLine: { lineStyle: { color: border } },
      axisTick: { lineStyle: { color: border } },
      axisLabel: { color: text, fontSize: 10, hideOverlap: true, formatter: axisLabel },
      splitLine: { show: false },
    },
    yAxis: {
      type: 'value',
      axisLine: { show: true, lineStyle: { color: border } },
      splitLine: { lineStyle: { color: border } },
      axisLabel: { color: text, fontSize: 10, formatter: (v: number) => formatBytes(v) },
    },
    dataZoom: [
      { type: 'inside', zoomOnMouseWheel: true, moveOnMouseMove: true },
      {
        type: 'slider',
        height: 20,
        bottom: 12,
        borderColor: border,
        fillerColor: withAlpha(primary, 0.15),
        textStyle: { color: text, fontSize: 10 },
        handleStyle: { color: elevated, borderColor: muted },
        moveHandleStyle: { color: muted },
        dataBackground: { lineStyle: { color: muted }, areaStyle: { color: muted, opacity: 0.2 } },
        selectedDataBackground: { lineStyle: { color: primary }, areaStyle: { color: primary, opacity: 0.2 } },
        labelFormatter: (value: number) => axisLabel(value),
      },
    ],
    series: [
      {
        name: T.received(),
        type: 'line',
        showSymbol: false,
        connectNulls: false,
        areaStyle: { opacity: 0.12 },
        data: gapLine(history, (p) => p.rxBytes),
      },
      {
        name: T.sent(),
        type: 'line',
        showSymbol: false,
        connectNulls: false,
        areaStyle: { opacity: 0.12 },
        data: gapLine(history, (p) => p.txBytes),
      },
    ],
  };
}

function HistoryChart({ history }: { history: TrafficHistory }) {
  const theme = useAppStore((s) => s.theme);
  const host = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    // a host without a size yet (not laid out) gets the panel's default size until its first resize
    const size = el.clientWidth === 0 ? { width: 600, height: 288 } : {};
    const chart = echarts.init(el, undefined, { renderer: 'svg', ...size });
    chart.setOption(historyChartOptions(history));
    const stop = observeWidth(el, () => chart.resize());
    return () => {
      stop();
      chart.dispose();
    };
  }, [history, theme]);
  return <div ref={host} role="img" aria-label={H.chartLabel()} data-chart="history" className="h-[18rem] w-full" />;
}

function Figure({
  label,
  value,
  provenance,
}: {
  label: string;
  value: string;
  provenance: { quality: DataQuality; source: string } | null;
}) {
  return (
    <div className="flex flex-col gap-0.5">
      <span className="text-[11px] text-text-secondary">{label}</span>
      <span className="inline-flex items-center gap-1 font-mono text-sm">
        {value}
        {provenance && <QualityMark quality={provenance.quality} source={provenance.source} />}
      </span>
    </div>
  );
}

export function TrafficHistoryPanel({ nameOf, now = () => Date.now() }: { nameOf: (id: string) => string; now?: () => number }) {
  const [rangeMs, setRangeMs] = useState(86_400_000);
  const [deviceId, setDeviceId] = useState<string | null>(null);
  const [history, setHistory] = useState<TrafficHistory | null>(null);
  const [devices, setDevices] = useState<HistoryDeviceEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [range, setRange] = useState<{ fromMs: number; toMs: number }>(() => ({ fromMs: now() - rangeMs, toMs: now() }));
  const config = useConfigStore((s) => s.config);
  const persist = config === null ? true : config.traffic?.persist_samples !== false;
  const query = useRef(0);

  useEffect(() => {
    const ticket = ++query.current;
    const toMs = now();
    const fromMs = toMs - rangeMs;
    setRange({ fromMs, toMs });
    setLoading(true);
    Promise.all([call('traffic_history', { deviceId, fromMs, toMs }), call('traffic_history_devices', { fromMs, toMs })]).then(
      ([h, list]) => {
        if (ticket !== query.current) return;
        setHistory(h);
        setDevices(Array.isArray(list) ? list : []);
        setError(null);
        setLoading(false);
      },
      (reason) => {
        if (ticket !== query.current) return;
        setError(errorText(reason));
        setHistory(null);
        setLoading(false);
      },
    );
    return () => {
      // a later query or the panel's end makes this answer stale
      if (ticket === query.current) query.current += 1;
    };
  }, [rangeMs, deviceId]); // eslint-disable-line react-hooks/exhaustive-deps -- `now` is a new clock on every render: the query follows the range and the device only

  const provenance = historyProvenance(history);
  const hasPoints = history !== null && history.points.length > 0;
  const figures = history !== null ? trafficKeyFigures(history, range.fromMs, range.toMs) : null;
  const deviceListed = deviceId === null || devices.some((d) => d.deviceId === deviceId);

  return (
    <div className="flex flex-col gap-4" data-panel="traffic-history">
      <section aria-label={H.history()} className="rounded-md border border-border bg-surface p-4 shadow-1">
        <div className="mb-3 flex flex-wrap items-center gap-3">
          <h2 className="inline-flex items-center gap-1.5 text-sm font-semibold">
            {H.history()}
            {provenance && <QualityMark quality={provenance.quality} source={provenance.source} />}
          </h2>
          <div className="flex items-center gap-1" role="group">
            {HISTORY_RANGES.map((r) => (
              <button
                key={r.label}
                type="button"
                aria-pressed={r.ms === rangeMs}
                title={H.rangeTitle()}
                onClick={() => setRangeMs(r.ms)}
                className={
                  'h-7 rounded-sm border px-2.5 text-xs font-medium ' +
                  (r.ms === rangeMs
                    ? 'border-primary bg-primary/10 text-primary'
                    : 'border-border text-text-secondary hover:text-text-primary')
                }
              >
                {r.label}
              </button>
            ))}
          </div>
          <label className="ml-auto flex items-center gap-2 text-xs text-text-secondary">
            {H.device()}
            <select
              title={H.deviceTitle()}
              value={deviceId ?? ''}
              onChange={(e) => setDeviceId(e.target.value === '' ? null : e.target.value)}
              className="h-7 max-w-[16rem] rounded-sm border border-border bg-bg px-2 text-xs text-text-primary"
            >
              <option value="">{H.allCombined()}</option>
              {!deviceListed && deviceId !== null && <option value={deviceId}>{nameOf(deviceId)}</option>}
              {devices.map((d) => (
                <option key={d.deviceId} value={d.deviceId}>
                  {nameOf(d.deviceId)}
                </option>
              ))}
            </select>
          </label>
        </div>
        {!persist && (
          <p role="status" className="mb-2 text-xs text-warning">
            {H.recordingOff()}
          </p>
        )}
        {history !== null && (
          <p className="mb-2 text-xs text-muted" data-history-summary>
            {H.resolution()}: {RESOLUTION_LABELS()[history.resolution] ?? history.resolution} · {H.points(history.points.length)}
            {history.truncated ? H.truncated() : ''}
            {figures && figures.coveragePct < 99 ? H.coverage(formatDecimal(figures.coveragePct, 0)) : ''}
          </p>
        )}
        {error !== null ? (
          <EmptyState tone="error" title={H.errorTitle()} description={error} />
        ) : loading && history === null ? (
          <p className="py-10 text-center text-xs text-text-secondary">{H.reading()}</p>
        ) : history !== null && !hasPoints ? (
          <p className="mx-auto max-w-[36rem] py-10 text-center text-xs text-text-secondary">{H.empty()}</p>
        ) : hasPoints ? (
          <HistoryChart history={history} />
        ) : null}
      </section>
      {figures && hasPoints && (
        <section aria-label={H.keyFigures()} className="@container rounded-md border border-border bg-surface p-4 shadow-1">
          <div className="grid grid-cols-2 gap-4 @[42rem]:grid-cols-4">
            <Figure
              label={H.peakReceived()}
              value={(figures.peakRxUpperBound ? `${H.atMost()} ` : '') + formatRate(figures.peakRxBytes)}
              provenance={peakProvenance(provenance, figures.peakRxUpperBound)}
            />
            <Figure
              label={H.peakSent()}
              value={(figures.peakTxUpperBound ? `${H.atMost()} ` : '') + formatRate(figures.peakTxBytes)}
              provenance={peakProvenance(provenance, figures.peakTxUpperBound)}
            />
            <Figure label={H.average()} value={formatRate(figures.avgBytesPerS)} provenance={provenance} />
            <Figure label={H.total()} value={formatBytes(figures.totalBytes)} provenance={provenance} />
          </div>
        </section>
      )}
    </div>
  );
}
