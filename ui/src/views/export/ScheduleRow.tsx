// One planned export in the schedule editor: switched on or off, run now, deleted; its
// report, format, interval, how many files it keeps, and the folder it writes to.
import { Play, Trash2 } from 'lucide-react';
import { dateLocale, tr } from '../../shell/i18n';
import { Button } from '../../widgets/widgets';
import { useExportStore } from './exportStore';
import { EXPORT_KINDS, KIND_LABELS } from './reports';
import { FORMAT_LABELS, INTERVALS, INTERVAL_LABELS, formatsOf } from './model';
import type { ExportFormat, ExportKind, Interval, LastRun, Schedule } from '../../shell/wire.gen';

const selectClass = 'rounded-sm border border-border bg-bg px-1.5 py-0.5 text-xs';

export function scheduleTitle(s: Schedule): string {
  const kind = KIND_LABELS()[s.kind] ?? s.kind;
  const format = FORMAT_LABELS()[s.format] ?? s.format;
  const interval = INTERVAL_LABELS()[s.interval] ?? s.interval;
  return tr(`${kind} als ${format}, ${interval}`, `${kind} as ${format}, ${interval}`);
}

export function lastRunText(run: LastRun | undefined): { text: string; failed: boolean } {
  if (!run) return { text: tr('Noch nicht gelaufen.', 'Not run yet.'), failed: false };
  const time = new Date(run.ranAtMs).toLocaleString(dateLocale());
  if (run.error)
    return { text: tr(`Zuletzt gescheitert (${time}): ${run.error}`, `Last failed (${time}): ${run.error}`), failed: true };
  return { text: tr(`Zuletzt erledigt: ${time}`, `Last completed: ${time}`), failed: false };
}

const change = (id: string, patch: Partial<Schedule>) =>
  void useExportStore
    .getState()
    .saveSchedules(useExportStore.getState().schedules.map((s) => (s.id === id ? { ...s, ...patch } : s)));

const remove = (id: string) =>
  void useExportStore.getState().saveSchedules(useExportStore.getState().schedules.filter((s) => s.id !== id));

async function browse(s: Schedule) {
  const folder = await useExportStore.getState().pickScheduleFolder(s.targetDir.trim() === '' ? null : s.targetDir);
  if (folder) change(s.id, { targetDir: folder.targetDir, targetBookmark: folder.targetBookmark });
}

/** What the schedule writes and how often: report, format, interval, files kept, masking. */
function ScheduleSettings({ schedule: s, formatChoices }: { schedule: Schedule; formatChoices: ExportFormat[] }) {
  const kinds = KIND_LABELS();
  const formats = FORMAT_LABELS();
  const intervals = INTERVAL_LABELS();
  return (
    <div className="ml-6 flex flex-wrap items-center gap-3 text-xs">
      <label className="flex items-center gap-1">
        {tr('Bericht', 'Report')}
        <select
          className={selectClass}
          title={tr('Welcher Inhalt geschrieben wird', 'Which content is written')}
          value={s.kind}
          onChange={(e) => change(s.id, { kind: e.target.value as ExportKind })}
        >
          {EXPORT_KINDS.map((k) => (
            <option key={k} value={k}>
              {kinds[k]}
            </option>
          ))}
        </select>
      </label>
      <label className="flex items-center gap-1">
        Format
        <select
          className={selectClass}
          title={tr(
            'Dateiform des Berichts; HTML und PDF sind lesbar, CSV und JSON weiterverarbeitbar',
            'File format of the report; HTML and PDF are for reading, CSV and JSON for further processing',
          )}
          value={s.format}
          onChange={(e) => change(s.id, { format: e.target.value as ExportFormat })}
        >
          {formatChoices.map((f) => (
            <option key={f} value={f}>
              {formats[f] ?? f}
            </option>
          ))}
        </select>
      </label>
      <label className="flex items-center gap-1">
        {tr('Rhythmus', 'Interval')}
        <select
          className={selectClass}
          title={tr(
            'Abstand zwischen zwei Läufen; gezählt wird ab dem letzten Lauf',
            'Time between two runs; counted from the last run',
          )}
          value={s.interval}
          onChange={(e) => change(s.id, { interval: e.target.value as Interval })}
        >
          {INTERVALS.map((i) => (
            <option key={i} value={i}>
              {intervals[i]}
            </option>
          ))}
        </select>
      </label>
      <label className="flex items-center gap-1">
        {tr('Dateien behalten', 'Files to keep')}
        <input
          type="number"
          min={0}
          max={365}
          className="w-16 rounded-sm border border-border bg-bg px-1 font-mono"
          title={tr(
            'Ältere Dateien dieses Plans werden danach gelöscht; 0 behält alle',
            'Older files of this schedule are deleted afterwards; 0 keeps all',
          )}
          value={s.retentionCount}
          onChange={(e) => {
            const n = e.target.valueAsNumber;
            if (Number.isFinite(n)) change(s.id, { retentionCount: n });
          }}
        />
      </label>
      <label
        className="flex items-center gap-1"
        title={tr('Es bleiben die letzten vier Zeichen stehen', 'The last four characters remain visible')}
      >
        <input type="checkbox" checked={s.maskSerials} onChange={(e) => change(s.id, { maskSerials: e.target.checked })} />
        {tr('Seriennummern maskieren', 'Mask serial numbers')}
      </label>
    </div>
  );
}

/** The folder the schedule writes to; typed over the loopback bridge, which has no folder dialog. */
function ScheduleFolder({ schedule: s, typed }: { schedule: Schedule; typed: boolean }) {
  const kinds = KIND_LABELS();
  return (
    <div className="ml-6 flex items-center gap-2 text-xs">
      <span>{tr('Zielordner', 'Target folder')}</span>
      {typed ? (
        <input
          key={s.targetDir}
          type="text"
          aria-label={tr(`Zielordner: ${kinds[s.kind]}`, `Target folder: ${kinds[s.kind]}`)}
          title={s.targetDir}
          defaultValue={s.targetDir}
          spellCheck={false}
          onBlur={(e) => {
            const dir = e.target.value.trim();
            if (dir !== s.targetDir) change(s.id, { targetDir: dir, targetBookmark: null });
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
          className="min-w-0 flex-1 rounded-sm border border-border bg-bg px-1 font-mono"
        />
      ) : (
        <span className="min-w-0 flex-1 truncate font-mono" title={s.targetDir}>
          {s.targetDir}
        </span>
      )}
      <Button
        size="sm"
        aria-label={tr(`Zielordner wählen: ${kinds[s.kind]}`, `Choose target folder: ${kinds[s.kind]}`)}
        title={tr(
          'Öffnet den Ordner-Dialog; der Plan darf danach dauerhaft in diesen Ordner schreiben',
          'Opens the folder dialog; the schedule may then write to this folder permanently',
        )}
        onClick={() => void browse(s)}
      >
        {tr('Wählen…', 'Browse…')}
      </Button>
    </div>
  );
}

export function ScheduleRow({ schedule: s, run, typed }: { schedule: Schedule; run: LastRun | undefined; typed: boolean }) {
  const busy = useExportStore((st) => st.busy);
  const capabilities = useExportStore((st) => st.capabilities);
  const store = useExportStore.getState();
  const kinds = KIND_LABELS();
  const last = lastRunText(run);
  const offered = formatsOf(capabilities, s.kind);
  const formatChoices = offered.includes(s.format) ? offered : [...offered, s.format];
  return (
    <li className="space-y-1 py-2">
      <div className="flex items-center gap-2">
        <input
          id={`schedule-${s.id}`}
          type="checkbox"
          checked={s.enabled}
          title={tr('Plan stilllegen, ohne ihn zu löschen', 'Disable the schedule without deleting it')}
          onChange={(e) => change(s.id, { enabled: e.target.checked })}
        />
        <label htmlFor={`schedule-${s.id}`} className="min-w-0 flex-1 truncate">
          {scheduleTitle(s)}
        </label>
        <Button
          size="sm"
          disabled={busy || s.targetDir.trim() === ''}
          title={tr(
            'Schreibt den Bericht sofort; der Rhythmus bleibt davon unberührt',
            'Writes the report immediately; the interval is unaffected',
          )}
          onClick={() => void store.runSchedule(s.id)}
        >
          <Play size={12} aria-hidden="true" />
          {tr('Jetzt', 'Now')}
        </Button>
        <button
          type="button"
          aria-label={tr(`Plan ${kinds[s.kind]} löschen`, `Delete schedule ${kinds[s.kind]}`)}
          title={tr(
            'Entfernt den Plan; geschriebene Dateien bleiben liegen',
            'Removes the schedule; files already written are kept',
          )}
          onClick={() => remove(s.id)}
          className="rounded-sm p-1 text-text-secondary hover:bg-surface-elevated"
        >
          <Trash2 size={14} aria-hidden="true" />
        </button>
      </div>
      <ScheduleSettings schedule={s} formatChoices={formatChoices} />
      <ScheduleFolder schedule={s} typed={typed} />
      <p className={last.failed ? 'ml-6 text-xs text-error' : 'ml-6 text-xs text-text-secondary'}>{last.text}</p>
    </li>
  );
}
