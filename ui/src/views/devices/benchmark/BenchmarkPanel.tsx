import { useEffect } from 'react';
import { Play, Square } from 'lucide-react';
import { dateLocale, tr } from '../../../shell/i18n';
import { ModalDialog } from '../../../widgets/dialog';
import { Button, Card } from '../../../widgets/widgets';
import { useBenchmarkStore } from './benchmarkStore';
import { BenchmarkPlanForm } from './BenchmarkPlanForm';
import {
  BLOCK_SIZE_LABELS,
  DIRECTION_LABELS,
  PATTERN_LABELS,
  benchmarkRateText,
  benchmarkSizeText,
  linkShareText,
  measurementRate,
  pointCount,
  progressPercent,
  volumeText,
} from './model';
import type { BenchmarkRun, Direction } from '../../../shell/wire.gen';

const POLL_MS = 500;

const NO_LINK_TITLE = () =>
  tr('Ohne bekannte Linkgeschwindigkeit gibt es keine Bezugsgröße.', 'Without a known link speed there is no reference value.');

function usePolling(running: boolean) {
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => void useBenchmarkStore.getState().refresh(), POLL_MS);
    return () => window.clearInterval(timer);
  }, [running]);
}

export function BenchmarkPanel() {
  const volumes = useBenchmarkStore((s) => s.volumes);
  const state = useBenchmarkStore((s) => s.state);
  const plan = useBenchmarkStore((s) => s.plan);
  const selected = useBenchmarkStore((s) => s.selected);
  const error = useBenchmarkStore((s) => s.error);
  const confirming = useBenchmarkStore((s) => s.confirming);
  const store = useBenchmarkStore.getState();

  useEffect(() => {
    if (!useBenchmarkStore.getState().loaded) void useBenchmarkStore.getState().load();
  }, []);
  usePolling(state.running);

  const chosen = volumes.find((v) => v.volume === selected) ?? null;
  const running = state.running;
  const canMeasure = chosen !== null && chosen.eligible && !running;

  return (
    <Card title={tr('Speicher-Benchmark', 'Storage benchmark')} className="mb-4">
      <div data-benchmark-panel="" className="space-y-3 text-sm">
        <p className="text-xs text-text-secondary">
          {tr(
            'Dateisystem-Durchsatz, kein Bus-Rohdurchsatz: Dazwischen liegen Dateisystem, Treiberstapel und die Firmware des Mediums.',
            'File system throughput, not raw bus throughput: the file system, driver stack and the medium firmware sit in between.',
          )}
        </p>
        {error && (
          <p role="alert" className="text-error">
            {error}
          </p>
        )}
        <BenchmarkPlanForm />
        <div className="flex flex-wrap items-center gap-3 border-t border-border pt-3">
          {running ? (
            <Button
              title={tr(
                'Hält die Messung an; bereits gemessene Punkte bleiben stehen',
                'Stops the measurement; points already measured are kept',
              )}
              onClick={() => void store.cancel()}
            >
              <Square size={14} aria-hidden="true" />
              {tr('Abbrechen', 'Cancel')}
            </Button>
          ) : (
            <Button
              variant="primary"
              disabled={!canMeasure}
              title={tr(
                'Misst die gewählten Blockgrößen und Muster nacheinander',
                'Measures the selected block sizes and patterns one after another',
              )}
              onClick={() => void store.start()}
            >
              <Play size={14} aria-hidden="true" />
              {tr('Messen', 'Measure')}
            </Button>
          )}
          <span data-benchmark-line="" className="text-xs text-text-secondary">
            {running
              ? state.preparing
                ? tr(
                    `Testdatei wird geschrieben (${benchmarkSizeText(plan.fileBytes)}) …`,
                    `Writing test file (${benchmarkSizeText(plan.fileBytes)}) …`,
                  )
                : tr(`Messpunkt ${state.done + 1} von ${state.total}`, `Measurement point ${state.done + 1} of ${state.total}`)
              : tr(
                  `${pointCount(plan)} Messpunkte, je etwa 5 s, nach dem Anlegen der Testdatei`,
                  `${pointCount(plan)} measurement points, about 5 s each, after the test file is created`,
                )}
          </span>
        </div>
        {running && (
          <div
            role="progressbar"
            aria-label={tr('Fortschritt der Messung', 'Measurement progress')}
            aria-valuemin={0}
            aria-valuemax={state.total}
            aria-valuenow={state.done}
            className="h-1 overflow-hidden rounded bg-surface-elevated"
          >
            <div className="h-full bg-primary" style={{ width: `${progressPercent(state.done, state.total)}%` }} />
          </div>
        )}
        {state.error && (
          <p role="alert" className="text-error">
            {state.error}
          </p>
        )}
        {state.lastRun && <LastResult run={state.lastRun} />}
      </div>
      {confirming && <WriteConfirmDialog />}
    </Card>
  );
}

function LastResult({ run }: { run: BenchmarkRun }) {
  const directions: Direction[] = ['read', 'write'];
  const labels = DIRECTION_LABELS();
  return (
    <section className="space-y-2">
      <h3 className="text-xs font-semibold">{tr('Letztes Ergebnis', 'Last result')}</h3>
      <p className="flex flex-wrap gap-4">
        {directions.map((d) => {
          const rates = run.measurements.filter((m) => m.direction === d).map((m) => measurementRate(m) ?? -1);
          if (rates.length === 0) return null;
          const best = Math.max(...rates);
          return (
            <span key={d}>
              {labels[d]}
              {tr(' bis ', ' up to ')}
              <span className="font-mono">{benchmarkRateText(best < 0 ? null : best)}</span>
            </span>
          );
        })}
      </p>
      <BenchmarkResultTable run={run} />
    </section>
  );
}

function BenchmarkResultTable({ run }: { run: BenchmarkRun }) {
  const sizes = BLOCK_SIZE_LABELS();
  const patterns = PATTERN_LABELS();
  const directions = DIRECTION_LABELS();
  const started = new Date(run.startedAtMs).toLocaleString(dateLocale());
  return (
    <div className="overflow-x-auto">
      <table className="w-full text-xs">
        <caption className="mb-1 text-left text-text-secondary">
          {started} · {volumeText(run.volume, run.label)}
        </caption>
        <thead>
          <tr className="text-left text-text-secondary">
            <th className="px-2 py-1">{tr('Richtung', 'Direction')}</th>
            <th className="px-2 py-1">{tr('Muster', 'Pattern')}</th>
            <th className="px-2 py-1">Block</th>
            <th className="px-2 py-1 text-right">Rate</th>
            <th className="px-2 py-1 text-right">{tr('Anteil der Linkrate', 'Share of link rate')}</th>
            <th className="px-2 py-1 text-right">{tr('Volumen', 'Volume')}</th>
          </tr>
        </thead>
        <tbody>
          {run.measurements.map((m, i) => {
            const rate = measurementRate(m);
            const share = linkShareText(rate, run.linkBitsPerS);
            return (
              <tr key={i} className="border-t border-border">
                <td className="px-2 py-1">{directions[m.direction] ?? m.direction}</td>
                <td className="px-2 py-1">{patterns[m.pattern]?.label ?? m.pattern}</td>
                <td className="px-2 py-1">{sizes[m.blockSize]?.label ?? m.blockSize}</td>
                <td className="px-2 py-1 text-right font-mono">{benchmarkRateText(rate)}</td>
                <td className="px-2 py-1 text-right font-mono" title={share === '—' ? NO_LINK_TITLE() : undefined}>
                  {share}
                </td>
                <td className="px-2 py-1 text-right">{benchmarkSizeText(m.bytes)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function WriteConfirmDialog() {
  const selected = useBenchmarkStore((s) => s.selected);
  const volumes = useBenchmarkStore((s) => s.volumes);
  const plan = useBenchmarkStore((s) => s.plan);
  const store = useBenchmarkStore.getState();
  const chosen = volumes.find((v) => v.volume === selected) ?? null;
  const path = selected ?? '—';
  const size = benchmarkSizeText(plan.fileBytes);
  const labelPart = chosen && volumeText(chosen.volume, chosen.label) !== chosen.volume ? ` (${chosen.label})` : '';
  const devicePart = chosen?.deviceName ? tr(` am Gerät „${chosen.deviceName}“`, ` for device "${chosen.deviceName}"`) : '';
  const mono = (text: string) => <span className="font-mono">{text}</span>;
  return (
    <ModalDialog
      onClose={() => store.cancelConfirm()}
      overlayClassName="z-50 flex items-start justify-center bg-black/50 px-4 py-16"
      aria-label={tr('Schreibtest bestätigen', 'Confirm write test')}
      className="max-h-full w-full max-w-[32rem] overflow-y-auto rounded-md border border-border bg-surface p-5 text-sm text-text-primary shadow-2"
    >
      <h2 className="mb-3 text-base font-semibold">
        {selected
          ? tr(`Schreibtest auf ${selected}?`, `Write test on ${selected}?`)
          : tr('Schreibtest auf dem gewählten Laufwerk?', 'Write test on the selected drive?')}
      </h2>
      <p className="mb-2">
        {tr('de', 'en') === 'de' ? (
          <>
            Kalvera legt auf {mono(path)}
            {labelPart}
            {devicePart} eine {size} große Datei {mono('Kalvera-Benchmark.tmp')} an, überschreibt sie mehrfach und löscht sie
            danach.
          </>
        ) : (
          <>
            Kalvera creates a {size} file {mono('Kalvera-Benchmark.tmp')} on {mono(path)}
            {labelPart}
            {devicePart}, overwrites it several times and deletes it afterwards.
          </>
        )}
      </p>
      <p className="mb-4 text-xs text-text-secondary">
        {tr(
          'Vorhandene Dateien werden nicht angefasst. Der Test lässt sich jederzeit abbrechen; die Testdatei verschwindet auch dann.',
          'Existing files are not touched. The test can be cancelled at any time; the test file is removed in that case as well.',
        )}
      </p>
      <div className="flex justify-end gap-2">
        <Button
          data-autofocus=""
          title={tr(
            'Misst nur das Lesen; die Testdatei wird trotzdem angelegt und danach gelöscht',
            'Measures reading only; the test file is still created and deleted afterwards',
          )}
          onClick={() => store.cancelConfirm()}
        >
          {tr('Abbrechen', 'Cancel')}
        </Button>
        <Button
          variant="primary"
          title={tr(
            'Legt die Testdatei an; sie wird nach der Messung gelöscht',
            'Creates the test file; it is deleted after the measurement',
          )}
          onClick={() => store.confirmWrite()}
        >
          {tr('Schreibtest erlauben', 'Allow write test')}
        </Button>
      </div>
    </ModalDialog>
  );
}
