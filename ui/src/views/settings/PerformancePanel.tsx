// The program's own run-time measurements, refreshed every two seconds while the
// page is visible.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Copy, RotateCcw } from 'lucide-react';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { Button, Card } from '../../widgets/widgets';
import { groupedCount, overBudgetLine, unknownSpansLine } from './logic';
import { PerfSpanTable } from './PerfSpanTable';
import { SettingsSection } from '../../widgets/SettingsSection';
import type { PerfStatsReport } from '../../shell/wire.gen';

const PERF_REFRESH_MS = 2000;

/** The run-time report, read now and every two seconds while the page is visible. */
function usePerfStats() {
  const [report, setReport] = useState<PerfStatsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  const fetchStats = useCallback(async () => {
    try {
      const answer = await call('perf_stats');
      if (!mounted.current) return;
      setReport(answer);
      setError(null);
    } catch (reason) {
      if (mounted.current) setError(errorText(reason));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    let timer: number | null = null;
    const stop = () => {
      if (timer !== null) window.clearInterval(timer);
      timer = null;
    };
    const start = () => {
      stop();
      void fetchStats();
      timer = window.setInterval(() => void fetchStats(), PERF_REFRESH_MS);
    };
    const onVisibility = () => (document.visibilityState === 'hidden' ? stop() : start());
    if (document.visibilityState !== 'hidden') start();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      mounted.current = false;
      stop();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [fetchStats]);

  return { report, error, setError, fetchStats };
}

export function PerformanceSection() {
  const { report, error, setError, fetchStats } = usePerfStats();
  const [copied, setCopied] = useState<number | null>(null);

  const reset = async () => {
    try {
      await call('perf_stats_reset');
      setCopied(null);
      await fetchStats();
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const copy = async () => {
    try {
      const text = String(await call('perf_stats_export'));
      await navigator.clipboard.writeText(text);
      setCopied(text.length);
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const over = report ? overBudgetLine(report.spans) : null;
  const unknown = report ? unknownSpansLine(report.unknownSpans) : null;
  return (
    <SettingsSection id="settings-performance" title="Performance">
      <Card
        title={tr('Diagnose → Performance', 'Diagnostics → Performance')}
        actions={
          <>
            {report?.debugBuild && (
              <Button
                size="sm"
                variant="ghost"
                title={tr(
                  'Legt alle Messreihen als JSON in die Zwischenablage',
                  'Puts all measurement series on the clipboard as JSON',
                )}
                onClick={() => void copy()}
              >
                <Copy size={12} aria-hidden="true" />
                {tr('Als JSON kopieren', 'Copy as JSON')}
              </Button>
            )}
            <Button
              size="sm"
              variant="ghost"
              title={tr(
                'Verwirft die bisherigen Messungen und beginnt neu zu zählen',
                'Discards the measurements so far and starts counting again',
              )}
              onClick={() => void reset()}
            >
              <RotateCcw size={12} aria-hidden="true" />
              {tr('Zurücksetzen', 'Reset')}
            </Button>
          </>
        }
      >
        <p className="mb-3 text-xs text-text-secondary">
          {tr(
            'Das Programm misst seine eigenen Laufzeiten. Bewertet wird p95 — so langsam ist es, wenn es schlecht läuft. Der Zielwert steht rechts; wo keiner steht, nennt Kapitel 12 keinen.',
            'The program measures its own run times. p95 is what counts — this is how slow it is when things go badly. The target is on the right; where there is none, chapter 12 specifies none.',
          )}
        </p>
        {error && (
          <div role="alert" className="mb-3 rounded-sm border border-error/30 bg-error/5 p-2 text-xs text-error">
            {error}
          </div>
        )}
        {report === null ? (
          <p className="text-sm text-text-secondary">{tr('Wird gelesen …', 'Reading …')}</p>
        ) : (
          <>
            <PerfSpanTable report={report} />
            <p className="mt-3 text-xs text-muted">
              {tr(
                `Je Pfad werden die letzten ${report.ringCapacity} Messwerte gehalten; die Spalte „Spitze“ überlebt das und zeigt den längsten Lauf seit dem Programmstart. Ein Gedankenstrich heißt: noch nicht gemessen.`,
                `The last ${report.ringCapacity} samples are kept per path; the “Peak” column outlives that and shows the longest run since app start. A dash means: not measured yet.`,
              )}
            </p>
            {over && (
              <p role="status" aria-live="polite" className="mt-2 text-xs text-error">
                {over}
              </p>
            )}
            {unknown && <p className="mt-2 text-xs text-warning">{unknown}</p>}
            {copied !== null && (
              <p className="mt-2 text-xs text-text-secondary">
                {tr(
                  `${groupedCount(copied)} Zeichen JSON in der Zwischenablage.`,
                  `${groupedCount(copied)} characters of JSON on the clipboard.`,
                )}
              </p>
            )}
          </>
        )}
      </Card>
    </SettingsSection>
  );
}
