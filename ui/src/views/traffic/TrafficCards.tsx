import { ArrowDown, ArrowUp } from 'lucide-react';
import { useAppStore } from '../../stores/appStore';
import { Badge, Card, QualityMark, Tooltip } from '../../widgets/widgets';
import { formatBytes, formatPercent, formatRate } from './format';
import { LiveThroughputChart, ThroughputSparkline } from './LiveCharts';
import { isUsable, pausedTimeText, qualityNote, rowMetric, sentFallback, sourceLabel, talkerShare, utilizationWarns } from './rows';
import { T } from './texts';
import type { SeriesPoint, TopTalker, TrafficMetrics, TrafficRow } from './types';

const cx = (...parts: Array<string | false | null | undefined>) => parts.filter(Boolean).join(' ');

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
        <LiveThroughputChart series={series} window={window} />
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

function DeviceRow({ row, m, name }: { row: TrafficRow; m: TrafficMetrics | null; name: string }) {
  const selectDevice = useAppStore((s) => s.selectDevice);
  const usable = isUsable(m);
  const util = m?.utilizationPct?.value;
  const session = (row.sessionRxBytes ?? 0) + (row.sessionTxBytes ?? 0);
  return (
    <tr
      data-device={row.deviceId}
      onClick={() => selectDevice(row.deviceId)}
      className="cursor-pointer border-b border-border/50 last:border-b-0 hover:bg-surface-elevated"
    >
      <td className="max-w-[16rem] truncate py-1.5 pr-3" title={name}>
        {name}
      </td>
      <td className="py-1.5 pr-3">
        <span className="inline-flex items-center gap-1">
          <Badge>{sourceLabel(row, m)}</Badge>
          {m && <QualityMark quality={m.quality} source={m.source} note={qualityNote(m)} />}
        </span>
      </td>
      <td className="py-1.5 pr-3 text-right font-mono">
        {usable ? formatRate(m.rxBytes) : <Muted text="—" tip={row.explanation} />}
      </td>
      <td className="py-1.5 pr-3 text-right font-mono">
        {usable ? formatRate(m.txBytes) : <Muted text={sentFallback(m)} tip={row.explanation} />}
      </td>
      <td className="py-1.5 pr-3 text-right font-mono">
        {m === null || util === null || util === undefined ? (
          <Muted text="—" />
        ) : (
          <span className={utilizationWarns(util) ? 'text-warning' : 'text-text-secondary'}>{formatPercent(util)}</span>
        )}
      </td>
      <td className="py-1.5 text-right font-mono">{session === 0 ? <Muted text="—" /> : formatBytes(session)}</td>
    </tr>
  );
}

export function TrafficDevicesTable({
  rows,
  latest,
  nameOf,
}: {
  rows: TrafficRow[];
  latest: Record<string, TrafficMetrics>;
  nameOf: (id: string) => string;
}) {
  return (
    <Card title={T.devices()} className="min-w-0">
      {rows.length === 0 ? (
        <p className="text-xs text-text-secondary">{T.noDevice()}</p>
      ) : (
        <div className="overflow-x-auto">
          <table className="w-full text-xs" data-table="traffic-devices">
            <thead>
              <tr className="border-b border-border text-left text-text-secondary">
                <th className="py-1.5 pr-3 font-medium">{T.colDevice()}</th>
                <th className="py-1.5 pr-3 font-medium">{T.colSource()}</th>
                <th className="py-1.5 pr-3 text-right font-medium">{T.received()}</th>
                <th className="py-1.5 pr-3 text-right font-medium">{T.sent()}</th>
                <th className="py-1.5 pr-3 text-right font-medium">{T.colUtilization()}</th>
                <th className="py-1.5 text-right font-medium">{T.colSession()}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <DeviceRow key={row.deviceId} row={row} m={rowMetric(row, latest)} name={nameOf(row.deviceId)} />
              ))}
            </tbody>
          </table>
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
                  <span
                    className="block h-1.5 rounded-full bg-primary"
                    style={{ width: `${talkerShare(t, talkers)}%` }}
                  />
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
      {last !== null && <ThroughputSparkline series={series} />}
    </div>
  );
}
