// Where an export is written: the file's path, typed or chosen in the save dialog.
import { currentTransport, invoke } from '../../ipc/ipc';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { Button } from '../../widgets/widgets';
import { useExportStore } from './exportStore';
import { FORMAT_FILTERS } from './model';

/** The native save dialog exists only in the desktop shell; over the loopback bridge the path is typed. */
export const canBrowse = (): boolean => currentTransport().kind === 'desktop';

async function browse(): Promise<void> {
  const store = useExportStore.getState();
  const open = store.open;
  if (!open) return;
  try {
    const options: Record<string, unknown> = { filters: [FORMAT_FILTERS()[open.format]] };
    if (store.target !== '') options.defaultPath = store.target;
    const chosen = await invoke<string | null>('plugin:dialog|save', { options });
    if (typeof chosen === 'string' && chosen !== '') useExportStore.getState().setTarget(chosen);
  } catch (reason) {
    useExportStore.setState({ error: errorText(reason) });
  }
}

export function ExportTarget({ target, busy }: { target: string; busy: boolean }) {
  const store = useExportStore.getState();
  const browsable = canBrowse();
  return (
    <section className="mb-4">
      <h3 className="mb-2 text-xs font-semibold uppercase text-text-secondary">{tr('Ziel', 'Destination')}</h3>
      <div className="flex gap-2">
        <input
          type="text"
          aria-label={tr('Zieldatei', 'Target file')}
          title={tr('Vollständiger Pfad der Datei; auch von Hand änderbar', 'Full path of the file; can also be edited by hand')}
          value={target}
          disabled={busy}
          spellCheck={false}
          onChange={(e) => store.setTarget(e.target.value)}
          className="min-w-0 flex-1 rounded-sm border border-border bg-bg px-2 py-1 font-mono text-xs"
        />
        <Button
          size="sm"
          disabled={busy || !browsable}
          title={
            browsable
              ? tr('Öffnet den Speichern-Dialog von macOS', 'Opens the macOS save dialog')
              : tr(
                  'Im Browser gibt es keinen Speichern-Dialog: Den Pfad bitte ins Feld schreiben; Kalvera prüft ihn beim Exportieren.',
                  'There is no save dialog in the browser: type the path into the field; Kalvera checks it when exporting.',
                )
          }
          onClick={() => void browse()}
        >
          {tr('Wählen…', 'Browse…')}
        </Button>
      </div>
    </section>
  );
}
