import { useEffect, useMemo, useRef, useState } from 'react';
import { init, use as registerChartParts } from 'echarts/core';
import { LineChart } from 'echarts/charts';
import { GridComponent, MarkLineComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { themeColor, withAlpha, observeWidth } from '../traffic';
import { qualitySummary, weakestQuality } from '../../widgets/quality';
import { Card, EmptyState, QualityMark } from '../../widgets/widgets';
import {
  axisLabel,
  chargeSeries,
  chargeWord,
  DEFAULT_RANGE_MS,
  dStateColor,
  dStateLabel,
  markLeft,
  noteDate,
  pointTime,
  RANGES,
  resolutionLabel,
  segmentBox,
  signedWatts,
} from './history';
import type { PowerHistory } from '../../shell/wire.gen';

registerChartParts([LineChart, GridComponent, MarkLineComponent, TooltipComponent, SVGRenderer]);

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

function ChargeChart({ history, from, to }: { history: PowerHistory; from: number; to: number }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const theme = useAppStore((s) => s.theme);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const chart = init(el, undefined, { renderer: 'svg' });
    const border = themeColor('--color-border', '#262c35');
    const secondary = themeColor('--color-text-secondary', '#9aa5b1');
    const power = themeColor('--color-power', '#facc15');
    const byTs = new Map(history.charge.map((p) => [p.tsMs, p]));
    const data = chargeSeries(history.charge, history.gapMs);
    const span = to - from;
    chart.setOption({
      animation: false,
      grid: { left: 56, right: 16, top: 12, bottom: 28 },
      xAxis: {
        type: 'time',
        min: from,
        max: to,
        axisLine: { lineStyle: { color: border } },
        splitLine: { show: false },
        axisLabel: { fontSize: 10, color: secondary, hideOverlap: true, formatter: (v: number) => axisLabel(v, span) },
      },
      yAxis: {
        type: 'value',
        splitLine: { lineStyle: { color: border } },
        axisLabel: { fontSize: 10, color: secondary, formatter: (v: number) => signedWatts(v) },
      },
      tooltip: {
        trigger: 'axis',
        backgroundColor: themeColor('--color-surface-elevated', '#1a1e25'),
        borderColor: border,
        textStyle: { color: themeColor('--color-text-primary', '#e8ecf1'), fontSize: 11 },
        formatter: (params: Array<{ value: [number, number | null] }> | { value: [number, number | null] }) => {
          const first = Array.isArray(params) ? params[0] : params;
          if (!first) return '';
          const [ts, value] = first.value;
          if (value === null || value === undefined) return escapeHtml(tr('nicht gemessen', 'not measured'));
          const p = byTs.get(ts);
          const lines = [pointTime(ts), `${signedWatts(value)} (${chargeWord(value)})`];
          if (p && p.sampleCount > 1 && p.minMw !== p.maxMw) {
            lines.push(
              tr(
                `Spanne ${signedWatts(p.minMw)} bis ${signedWatts(p.maxMw)} aus ${p.sampleCount} Proben`,
                `Range ${signedWatts(p.minMw)} to ${signedWatts(p.maxMw)} from ${p.sampleCount} samples`,
              ),
            );
          }
          if (p) lines.push(qualitySummary(p));
          return lines.map(escapeHtml).join('<br/>');
        },
      },
      series: [
        {
          type: 'line',
          name: tr('Lade-/Entladeleistung', 'Charge/discharge power'),
          data,
          connectNulls: false,
          showSymbol: history.charge.length < 3,
          lineStyle: { color: power, width: 1.5 },
          itemStyle: { color: power },
          areaStyle: { color: withAlpha(power, 0.12) },
          markLine: {
            silent: true,
            symbol: 'none',
            label: { show: false },
            lineStyle: { type: 'dashed', color: themeColor('--color-border-strong', '#343c48') },
            data: [{ yAxis: 0 }],
          },
        },
      ],
    });
    // from the answer to the drawn chart, on the performance timeline
    if (performance.getEntriesByName('kalvera:power-history-answer').length > 0) {
      performance.measure('kalvera:power-history-draw', 'kalvera:power-history-answer');
    }
    const stop = observeWidth(el, () => chart.resize());
    return () => {
      stop();
      chart.dispose();
    };
  }, [history, from, to, theme]);
  return (
    <div
      ref={ref}
      role="img"
      aria-label={tr('Verlauf der Lade-/Entladeleistung', 'History of the charge/discharge power')}
      style={{ height: '12rem' }}
    />
  );
}

/** A name inside a sentence, kept apart so its direction marks cannot turn the sentence. */
const isolated = (name: string): string => `\u2068${name}\u2069`;

function segmentTime(fromMs: number, toMs: number): string {
  return fromMs === toMs ? pointTime(fromMs) : `${pointTime(fromMs)} – ${pointTime(toMs)}`;
}

function DeviceRows({ history, from, to }: { history: PowerHistory; from: number; to: number }) {
  const byDevice = useMemo(() => {
    const segments = new Map<string, PowerHistory['dStates']>();
    const changes = new Map<string, PowerHistory['declaredChanges']>();
    for (const s of history.dStates) segments.set(s.deviceId, [...(segments.get(s.deviceId) ?? []), s]);
    for (const c of history.declaredChanges) changes.set(c.deviceId, [...(changes.get(c.deviceId) ?? []), c]);
    return { segments, changes };
  }, [history]);
  return (
    <div className="flex flex-col gap-1.5">
      {history.devices.map((d) => (
        <div key={d.deviceId} className="flex items-center gap-3">
          <bdi className="w-[10rem] max-w-[10rem] shrink-0 truncate text-xs" title={d.name}>
            {d.name}
          </bdi>
          <div
            role="group"
            aria-label={tr(`Energiezustände von ${isolated(d.name)}`, `Power states of ${isolated(d.name)}`)}
            className="relative h-4 flex-1 rounded-sm bg-border/40"
          >
            {(byDevice.segments.get(d.deviceId) ?? []).map((s, i) => {
              const b = segmentBox(s.fromMs, s.toMs, from, to);
              return (
                <span
                  key={i}
                  data-state={s.state}
                  className="absolute top-0 h-full"
                  style={{ left: `${b.left}%`, width: `${b.width}%`, minWidth: 2, background: dStateColor(s.state) }}
                  title={`${dStateLabel(s.state)}\n${segmentTime(s.fromMs, s.toMs)}\n${qualitySummary(s)}`}
                />
              );
            })}
            {(byDevice.changes.get(d.deviceId) ?? []).map((c, i) => {
              const text = `${tr('Deklariertes Maximum geändert', 'Declared maximum changed')}: ${c.fromMa} mA → ${c.toMa} mA\n${pointTime(c.tsMs)}\n${qualitySummary(c)}`;
              return (
                <span
                  key={`c${i}`}
                  role="img"
                  aria-label={text}
                  title={text}
                  className="absolute top-1/2 h-2.5 w-2.5 -translate-x-1/2 -translate-y-1/2 rotate-45 border border-surface bg-warning"
                  style={{ left: `${markLeft(c.tsMs, from, to)}%` }}
                />
              );
            })}
          </div>
        </div>
      ))}
    </div>
  );
}

export function PowerHistoryCard() {
  const [rangeMs, setRangeMs] = useState(DEFAULT_RANGE_MS);
  const [answer, setAnswer] = useState<{ history: PowerHistory; from: number; to: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ticket = useRef(0);

  useEffect(() => {
    const mine = ++ticket.current;
    const to = Date.now();
    const from = to - rangeMs;
    call('power_history', { fromMs: from, toMs: to }).then(
      (history) => {
        if (mine !== ticket.current) return;
        performance.mark('kalvera:power-history-answer');
        setAnswer({ history, from, to });
        setError(null);
      },
      (reason) => {
        if (mine !== ticket.current) return;
        setError(errorText(reason));
        setAnswer(null);
      },
    );
    return () => {
      // an answer after the card went or the range changed is dropped
      ticket.current += 1;
    };
  }, [rangeMs]);

  const h = answer?.history ?? null;
  const chargeQuality = h ? weakestQuality(h.charge) : null;
  const stateQuality = h ? weakestQuality([...h.dStates, ...h.declaredChanges]) : null;

  return (
    <Card title={tr('Verlauf', 'History')}>
      <div className="mb-3 flex flex-wrap items-center gap-2">
        {RANGES.map((r) => (
          <button
            key={r.ms}
            type="button"
            aria-pressed={r.ms === rangeMs}
            title={tr('Zeitraum, den der Verlauf abdeckt', 'Time range the history covers')}
            onClick={() => setRangeMs(r.ms)}
            className={[
              'h-7 rounded-sm border px-2.5 text-xs',
              r.ms === rangeMs ? 'border-primary text-primary' : 'border-border text-text-secondary hover:text-text-primary',
            ].join(' ')}
          >
            {r.label}
          </button>
        ))}
        {h && (
          <span className="ml-auto text-xs text-text-secondary" data-testid="history-resolution">
            {tr('Auflösung', 'Resolution')}: {resolutionLabel(h.resolution)}
            {h.truncated ? tr(' (gekürzt)', ' (truncated)') : ''}
          </span>
        )}
      </div>
      {error !== null ? (
        <EmptyState tone="error" title={tr('Verlauf nicht lesbar', 'History cannot be read')} description={error} />
      ) : answer === null || h === null ? (
        <p className="py-8 text-center text-xs text-text-secondary">{tr('Lese Verlauf …', 'Reading history …')}</p>
      ) : (
        <div className="flex flex-col gap-6">
          <section aria-label={tr('Lade-/Entladeleistung', 'Charge/discharge power')}>
            <h3 className="flex items-center gap-1.5 text-sm font-medium">
              {tr('Lade-/Entladeleistung des Akkus', 'Battery charge/discharge power')}
              {chargeQuality && <QualityMark quality={chargeQuality.quality} source={chargeQuality.source} />}
            </h3>
            <p className="mb-2 text-xs text-text-secondary">
              {tr(
                'Systemweit, nicht je Port. Über der Nulllinie lädt der Akku, darunter entlädt er.',
                'System-wide, not per port. Above the zero line the battery charges, below it discharges.',
              )}
            </p>
            {h.charge.length === 0 ? (
              <p className="text-xs text-muted">
                {tr(
                  'Für diesen Zeitraum liegen keine Werte vor. Ohne Akku gibt es sie nicht; sonst zeichnet Kalvera sie auf, solange es läuft. Lücken sind Zeiten ohne Aufzeichnung.',
                  'There are no values for this range. Without a battery there are none; otherwise Kalvera records them while it is running. Gaps are times without recording.',
                )}
              </p>
            ) : (
              <ChargeChart history={h} from={answer.from} to={answer.to} />
            )}
          </section>
          <section aria-label={tr('Energiezustände der Geräte', 'Power states of the devices')}>
            <h3 className="flex items-center gap-1.5 text-sm font-medium">
              {tr('Energiezustände der Geräte', 'Power states of the devices')}
              {stateQuality && <QualityMark quality={stateQuality.quality} source={stateQuality.source} />}
            </h3>
            <ul className="my-2 flex flex-wrap items-center gap-3 text-[11px] text-text-secondary">
              {['d0', 'd1', 'd2', 'd3'].map((s) => (
                <li key={s} className="flex items-center gap-1">
                  <span
                    className="inline-block h-2.5 w-2.5 rounded-[2px]"
                    style={{ background: dStateColor(s) }}
                    aria-hidden="true"
                  />
                  {dStateLabel(s)}
                </li>
              ))}
              <li className="flex items-center gap-1">
                <span className="inline-block h-2 w-2 rotate-45 bg-warning" aria-hidden="true" />
                {tr('deklariertes Maximum geändert', 'declared maximum changed')}
              </li>
            </ul>
            {h.devices.length === 0 ? (
              <p className="text-xs text-muted">
                {tr(
                  'Für diesen Zeitraum liegen keine Energiezustände vor. Nicht jedes System nennt sie für jedes Gerät; was es nicht nennt, bleibt leer.',
                  'There are no power states for this range. Not every system reports them for every device; what it does not report stays empty.',
                )}
              </p>
            ) : (
              <DeviceRows history={h} from={answer.from} to={answer.to} />
            )}
            {h.rawSinceMs !== null && h.rawSinceMs > answer.from && (
              <p className="mt-2 text-[11px] text-muted">
                {tr(
                  `Zustände und Wechsel stammen aus den Einzelwerten. Die reichen bis ${noteDate(h.rawSinceMs)} zurück; ältere sind nur noch verdichtet erhalten, und die Verdichtung führt keine Zustände.`,
                  `States and changes come from the individual samples. They go back to ${noteDate(h.rawSinceMs)}; older ones are only kept condensed, and the condensed values carry no states.`,
                )}
              </p>
            )}
          </section>
        </div>
      )}
    </Card>
  );
}
