import { lazy, memo, Suspense } from 'react';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { useAppStore } from '../../stores/appStore';
import { Badge, Card, QualityMark, Tooltip } from '../../widgets/widgets';
import { formatBytes, formatPercent, formatRate } from './format';
import {
  isUsable,
  pausedTimeText,
  qualityNote,
  rowMetric,
  sentFallback,
  sourceLabel,
  talkerShare,
  utilizationWarns,
} from './rows';
import { T } from './texts';
import type { SeriesPoint } from './types';
import { cx } from '../../widgets/cx';
import type { TopTalker, TrafficMetrics, TrafficRow } from '../../shell/wire.gen';

// The charts' library comes with the first chart shown: the page starts without it. Until
// it is there, the chart's place is kept free at the chart's height.
const LiveThroughputChart = lazy(() => import('./LiveCharts').then((m) => ({ default: m.LiveThroughputChart })));
const ThroughputSparkline = lazy(() => import('./LiveCharts').then((m) => ({ default: m.ThroughputSparkline })));
const LIVE_CHART_HEIGHT = 180;
const SPARKLINE_HEIGHT = 40;

function LegendEntry({ dot, label, value }: { dot?: string; label: string; value: string }) {
  return (
    <li className="flex items-center gap-1.5">
      {dot && <span aria-hidden="true" className={cx('inline-block h-2 w-2 rounded-full', dot)} />}
      <span className="text-text-secondary">{label}</span>
      <span className="font-mono text-text-primary">{value}</span>
    </li>
  );
}

export function TotalThroughputCard({ series, window }: { series: SeriesPoint[]; window: number }) {
  const last = series.length > 0 ? series[series.length - 1] : null;
  const dash = '–';
  return (
    <Card
      title={T.totalThroughput()}
      actions={
        <ul aria-label={T.legend()} className="flex flex-wrap items-center gap-3 text-xs">
          <LegendEntry dot="bg-traffic-rx" label={T.received()} value={last ? formatRate(last.rxBytes) : dash} />
          <LegendEntry dot="bg-traffic-tx" label={T.sent()} value={last ? formatRate(last.txBytes) : dash} />
          <LegendEntry label={T.total()} value={last ? formatRate(last.rxBytes + last.txBytes) : dash} />
          {last?.estimated && (
            <li className="inline-flex" title={T.estimatedSecond()}>
              <QualityMark quality="estimated" source="computed" />
            </li>
          )}
        </ul>
      }
    >
      {series.length === 0 ? (
        <p className="py-10 text-center text-xs text-text-secondary">{T.noSecondYet()}</p>
      ) : (
        <Suspense
          fallback={<div role="img" aria-label={T.chartLabel()} className="w-full" style={{ height: LIVE_CHART_HEIGHT }} />}
        >
          <LiveThroughputChart window={window} height={LIVE_CHART_HEIGHT} />
        </Suspense>
      )}
    </Card>
  );
}

function Muted({ text, tip }: { text: string; tip?: string }) {
  if (!tip) return <span className="text-muted">{text}</span>;
  return (
    <Tooltip content={tip}>
      <span tabIndex={0} className="text-muted">
        {text}
      </span>
    </Tooltip>
  );
}

/** The source badge and quality mark: redrawn only when the source or quality changes. */
const SourceCell = memo(function SourceCell({
  label,
  quality,
  source,
  note,
}: {
  label: string;
  quality: TrafficMetrics['quality'] | null;
  source: string;
  note: string | null;
}) {
  return (
    <span className="inline-flex items-center gap-1">
      <Badge>{label}</Badge>
      {quality && <QualityMark quality={quality} source={source} note={note} />}
    </span>
  );
});

/** Rows compare by what they show, so a frame redraws only rows whose figures changed. */
function sameRow(a: RowProps, b: RowProps): boolean {
  if (a.row !== b.row || a.name !== b.name) return false;
  if (a.m === b.m) return true;
  if (a.m === null || b.m === null) return false;
  return (
    a.m.rxBytes === b.m.rxBytes &&
    a.m.txBytes === b.m.txBytes &&
    a.m.quality === b.m.quality &&
    a.m.source === b.m.source &&
    a.m.activity === b.m.activity &&
    a.m.nominal === b.m.nominal &&
    a.m.utilizationPct?.value === b.m.utilizationPct?.value
  );
}

interface RowProps {
  row: TrafficRow;
  m: TrafficMetrics | null;
  name: string;
}

/**
 * Columns of the device rows. The rows are a grid rather than a table: each row contains
 * its own layout and is skipped by layout and paint while out of sight, so a frame that
 * changes the figures of a hundred devices costs only the rows on screen.
 */
const ROW_GRID = 'grid grid-cols-[minmax(0,1fr)_9rem_6.5rem_6.5rem_6rem_6rem] items-center';
const ROW_STYLE = { contentVisibility: 'auto', containIntrinsicSize: 'auto 30px' } as const;

const DeviceRow = memo(function DeviceRow({ row, m, name }: RowProps) {
  const selectDevice = useAppStore((s) => s.selectDevice);
  const usable = isUsable(m);
  const util = m?.utilizationPct?.value;
  const session = (row.sessionRxBytes ?? 0) + (row.sessionTxBytes ?? 0);
  return (
    <div
      role="row"
      data-device={row.deviceId}
      onClick={() => selectDevice(row.deviceId)}
      style={ROW_STYLE}
      className={`${ROW_GRID} h-[30px] cursor-pointer border-b border-border/50 last:border-b-0 hover:bg-surface-elevated`}
    >
      <div role="cell" className="min-w-0 pr-3">
        <span className="block max-w-[16rem] truncate" title={name}>
          {name}
        </span>
      </div>
      <div role="cell" className="pr-3">
        <SourceCell
          label={sourceLabel(row, m)}
          quality={m ? m.quality : null}
          source={m ? m.source : ''}
          note={m ? qualityNote(m) : null}
        />
      </div>
      <div role="cell" className="pr-3 text-right font-mono">
        {usable ? formatRate(m.rxBytes) : <Muted text="—" tip={row.explanation} />}
      </div>
      <div role="cell" className="pr-3 text-right font-mono">
        {usable ? formatRate(m.txBytes) : <Muted text={sentFallback(m)} tip={row.explanation} />}
      </div>
      <div role="cell" className="pr-3 text-right font-mono">
        {m === null || util === null || util === undefined ? (
          <Muted text="—" />
        ) : (
          <span className={utilizationWarns(util) ? 'text-warning' : 'text-text-secondary'}>{formatPercent(util)}</span>
        )}
      </div>
      <div role="cell" className="text-right font-mono">
        {session === 0 ? <Muted text="—" /> : formatBytes(session)}
      </div>
    </div>
  );
}, sameRow);

export function TrafficDevicesTable({
  rows,
  latest,
  nameOf,
}: {
  rows: TrafficRow[];
  latest: Record<string, TrafficMetrics>;
  nameOf: (id: string) => string;
}) {
  const headers = [T.colDevice(), T.colSource(), T.received(), T.sent(), T.colUtilization(), T.colSession()];
  return (
    <Card title={T.devices()} className="min-w-0">
      {rows.length === 0 ? (
        <p className="text-xs text-text-secondary">{T.noDevice()}</p>
      ) : (
        <div className="overflow-x-auto">
          <div role="table" aria-label={T.devices()} className="min-w-[40rem] text-xs" data-table="traffic-devices">
            <div role="rowgroup">
              <div role="row" className={`${ROW_GRID} border-b border-border py-1.5 text-text-secondary`}>
                {headers.map((h, i) => (
                  <div key={h} role="columnheader" className={`font-medium ${i >= 2 ? 'text-right' : ''} ${i < 5 ? 'pr-3' : ''}`}>
                    {h}
                  </div>
                ))}
              </div>
            </div>
            <div role="rowgroup">
              {rows.map((row) => (
                <DeviceRow key={row.deviceId} row={row} m={rowMetric(row, latest)} name={nameOf(row.deviceId)} />
              ))}
            </div>
          </div>
        </div>
      )}
    </Card>
  );
}

export function TopTalkersCard({ talkers, nameOf }: { talkers: TopTalker[]; nameOf: (id: string) => string }) {
  const selectDevice = useAppStore((s) => s.selectDevice);
  return (
    <Card title={T.topTalkers()} className="min-w-0">
      {talkers.length === 0 ? (
        <p className="text-xs text-text-secondary">{T.noTalkers()}</p>
      ) : (
        <ul className="flex flex-col gap-2" data-list="top-talkers">
          {talkers.map((t) => (
            <li key={t.deviceId}>
              <button
                type="button"
                title={T.openDetails()}
                onClick={() => selectDevice(t.deviceId)}
                className="flex w-full flex-col gap-1 rounded-sm px-1 py-1 text-left hover:bg-surface-elevated"
              >
                <span className="flex w-full items-center justify-between gap-2 text-xs">
                  <span className="truncate">{nameOf(t.deviceId)}</span>
                  <span className="font-mono">{formatRate(t.bytesPerS)}</span>
                </span>
                <span className="block h-1.5 w-full rounded-full bg-border">
                  <span className="block h-1.5 rounded-full bg-primary" style={{ width: `${talkerShare(t, talkers)}%` }} />
                </span>
                <span className="flex gap-3 text-[11px] text-muted">
                  <span className="inline-flex items-center gap-0.5">
                    <ArrowDown size={11} aria-hidden="true" />
                    {formatRate(t.rxBytesPerS)}
                  </span>
                  <span className="inline-flex items-center gap-0.5">
                    <ArrowUp size={11} aria-hidden="true" />
                    {formatRate(t.txBytesPerS)}
                  </span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

/** The overview's current-throughput tile. */
export function CurrentThroughputTile({ series, capturing }: { series: SeriesPoint[]; capturing: boolean }) {
  const last = series.length > 0 ? series[series.length - 1] : null;
  let label = T.currentThroughput();
  let hint: string;
  if (last === null) {
    hint = capturing ? T.captureStarting() : T.noCapture();
  } else if (capturing) {
    hint = T.measuredLast(Math.min(series.length, 60));
  } else {
    label = T.lastThroughput();
    hint = T.capturePaused(pausedTimeText(last.t));
  }
  return (
    <div data-tile="currentTraffic" className="flex flex-col gap-1 rounded-md border border-border bg-surface p-3">
      <span className="text-xs text-text-secondary">{label}</span>
      {last !== null && <span className="font-mono text-2xl">{formatRate(last.rxBytes + last.txBytes)}</span>}
      <span className="text-[11px] text-muted">{hint}</span>
      {last !== null && (
        <Suspense fallback={<div aria-hidden="true" className="w-full" style={{ height: SPARKLINE_HEIGHT }} />}>
          <ThroughputSparkline series={series} />
        </Suspense>
      )}
    </div>
  );
}
