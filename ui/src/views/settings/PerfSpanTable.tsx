// The table of the program's measured paths: p50, p95, the longest run, the number of
// runs and the target of each.
import { tr } from '../../shell/i18n';
import { durationText, groupedCount, spanDuration, spanInfo } from './logic';
import type { PerfStatsReport } from '../../shell/wire.gen';

const head = 'px-2 py-1.5 text-[10px] font-medium uppercase tracking-wide text-muted';

export function PerfSpanTable({ report }: { report: PerfStatsReport }) {
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-sm" data-perf-table>
        <caption className="sr-only">
          {tr(
            `Laufzeiten der latenzkritischen Pfade, je ${report.ringCapacity} Messwerte`,
            `Run times of the latency-critical paths, ${report.ringCapacity} samples each`,
          )}
        </caption>
        <thead>
          <tr className="border-b border-border">
            <th className={`${head} text-left`}>{tr('Pfad', 'Path')}</th>
            <th className={`${head} text-right`}>p50</th>
            <th className={`${head} text-right`}>p95</th>
            <th className={`${head} text-right`}>{tr('Spitze', 'Peak')}</th>
            <th className={`${head} text-right`}>{tr('Läufe', 'Runs')}</th>
            <th className={`${head} text-right`}>{tr('Ziel', 'Target')}</th>
          </tr>
        </thead>
        <tbody>
          {report.spans.map((span) => {
            const info = spanInfo(span.name);
            return (
              <tr key={span.name} className="border-b border-border/50 align-top last:border-b-0" data-span={span.name}>
                <td className="px-2 py-2">
                  <div>{info.title}</div>
                  <div className="font-mono text-[10px] text-muted">{span.name}</div>
                  {info.hint && <div className="text-xs text-text-secondary">{info.hint}</div>}
                </td>
                <td className="px-2 py-2 text-right font-mono text-xs whitespace-nowrap">{spanDuration(span, span.p50Us)}</td>
                <td
                  className={`px-2 py-2 text-right font-mono text-xs whitespace-nowrap ${span.overBudget ? 'text-error' : 'text-text-primary'}`}
                >
                  {spanDuration(span, span.p95Us)}
                </td>
                <td className="px-2 py-2 text-right font-mono text-xs whitespace-nowrap text-text-secondary">
                  {spanDuration(span, span.worstEverUs)}
                </td>
                <td className="px-2 py-2 text-right font-mono text-xs whitespace-nowrap">
                  {span.samples === 0 ? '—' : groupedCount(span.count)}
                </td>
                <td className="px-2 py-2 text-right font-mono text-xs whitespace-nowrap text-muted">
                  {span.budgetUs === null ? '—' : durationText(span.budgetUs)}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
