// The choices of a benchmark run: the drive, the block sizes, the patterns and whether
// writing is measured too. Nothing can be changed while a run measures.
import { tr } from '../../../shell/i18n';
import { useBenchmarkStore } from './benchmarkStore';
import {
  BLOCK_SIZES,
  BLOCK_SIZE_LABELS,
  PATTERNS,
  PATTERN_LABELS,
  benchmarkSizeText,
  toggleOrdered,
  volumeOptionText,
} from './model';

/** A row of check boxes choosing some of `all`, kept in the order of `all`. */
function ChoiceGroup<T extends string | number>({
  legend,
  all,
  labels,
  chosen,
  disabled,
  onChange,
}: {
  legend: string;
  all: T[];
  labels: Record<T, { label: string; title: string }>;
  chosen: T[];
  disabled: boolean;
  onChange: (next: T[]) => void;
}) {
  return (
    <fieldset disabled={disabled} className="flex flex-wrap gap-3">
      <legend className="mb-1 text-xs font-semibold">{legend}</legend>
      {all.map((item) => (
        <label key={item} title={labels[item].title} className="flex items-center gap-1">
          <input
            type="checkbox"
            checked={chosen.includes(item)}
            onChange={(e) => onChange(toggleOrdered(chosen, item, e.target.checked, all))}
          />
          {labels[item].label}
        </label>
      ))}
    </fieldset>
  );
}

export function BenchmarkPlanForm() {
  const loaded = useBenchmarkStore((s) => s.loaded);
  const volumes = useBenchmarkStore((s) => s.volumes);
  const running = useBenchmarkStore((s) => s.state.running);
  const plan = useBenchmarkStore((s) => s.plan);
  const selected = useBenchmarkStore((s) => s.selected);
  const store = useBenchmarkStore.getState();
  const chosen = volumes.find((v) => v.volume === selected) ?? null;

  return (
    <>
      <label className="flex flex-wrap items-center gap-2">
        <span>{tr('Laufwerk', 'Drive')}</span>
        <select
          id="benchmark-volume"
          title={tr('Nur Laufwerke auf USB-Datenträgern sind wählbar', 'Only drives on USB storage devices can be selected')}
          disabled={running}
          value={selected ?? ''}
          onChange={(e) => store.select(e.target.value === '' ? null : e.target.value)}
          className="min-w-0 max-w-full rounded-sm border border-border bg-surface px-2 py-1"
        >
          <option value="">{tr('— wählen —', '— select —')}</option>
          {volumes.map((v) => (
            <option key={v.volume} value={v.volume} disabled={!v.eligible}>
              {volumeOptionText(v)}
            </option>
          ))}
        </select>
      </label>
      {!loaded && <p className="text-xs text-text-secondary">{tr('Laufwerke werden gelesen …', 'Reading drives …')}</p>}
      {chosen && (
        <p className="text-xs text-text-secondary">
          {tr(
            `${benchmarkSizeText(chosen.freeBytes)} frei von ${benchmarkSizeText(chosen.totalBytes)}`,
            `${benchmarkSizeText(chosen.freeBytes)} free of ${benchmarkSizeText(chosen.totalBytes)}`,
          )}
          {chosen.readOnly ? tr(' · schreibgeschützt', ' · read-only') : ''}
        </p>
      )}
      <ChoiceGroup
        legend={tr('Blockgrößen', 'Block sizes')}
        all={BLOCK_SIZES}
        labels={BLOCK_SIZE_LABELS()}
        chosen={plan.blockSizes}
        disabled={running}
        onChange={store.setBlockSizes}
      />
      <ChoiceGroup
        legend={tr('Muster', 'Pattern')}
        all={PATTERNS}
        labels={PATTERN_LABELS()}
        chosen={plan.patterns}
        disabled={running}
        onChange={store.setPatterns}
      />
      <label
        className="flex items-start gap-2"
        title={tr(
          'Verlangt eine eigene Bestätigung, bevor etwas geschrieben wird',
          'Requires a separate confirmation before anything is written',
        )}
      >
        <input
          type="checkbox"
          className="mt-1"
          disabled={running}
          checked={plan.includeWrite && plan.writeConfirmed}
          onChange={(e) => (e.target.checked ? store.askForWrite() : store.setIncludeWrite(false))}
        />
        <span>
          {tr('Auch schreiben', 'Include write test')}
          <span className="block text-xs text-text-secondary">
            {tr(
              `Misst zusätzlich das Schreiben in die Testdatei. Angelegt und einmal beschrieben wird die ${benchmarkSizeText(plan.fileBytes)} große Testdatei bei jedem Lauf, sonst gäbe es nichts zu lesen. Bestehende Dateien bleiben unberührt; die Testdatei wird danach gelöscht.`,
              `Also measures writing to the test file. The ${benchmarkSizeText(plan.fileBytes)} test file is created and written once on every run, otherwise there would be nothing to read. Existing files are left untouched; the test file is deleted afterwards.`,
            )}
          </span>
        </span>
      </label>
    </>
  );
}
