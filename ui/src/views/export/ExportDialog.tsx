import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { currentTransport, invoke } from '../../ipc/ipc';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { ModalDialog } from '../../widgets/dialog';
import { Button } from '../../widgets/widgets';
import { exportSettings, useExportStore } from './exportStore';
import { FORMAT_DESCRIPTIONS, FORMAT_FILTERS, FORMAT_LABELS, formatsOf, sizeText } from './model';
import { EXPORT_KINDS, KIND_DESCRIPTIONS, KIND_LABELS } from './reports';
import { cx } from '../../widgets/cx';

const CLOSE_TITLE = () => tr('Verwirft die Auswahl; es wird nichts geschrieben', 'Discards the selection; nothing is written');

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

function Choice({
  selected,
  disabled,
  title,
  onSelect,
  children,
}: {
  selected: boolean;
  disabled: boolean;
  title?: string;
  onSelect: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      disabled={disabled}
      title={title}
      onClick={onSelect}
      className={cx(
        'rounded-sm border px-3 py-2 text-left text-sm disabled:cursor-not-allowed disabled:opacity-60',
        selected ? 'border-primary bg-primary/5' : 'border-border hover:bg-surface-elevated',
      )}
    >
      {children}
    </button>
  );
}

// Escape leaves the dialog open while a file is being written.
function closeUnlessBusy() {
  if (!useExportStore.getState().busy) useExportStore.getState().closeDialog();
}

export function ExportDialog() {
  const open = useExportStore((s) => s.open);
  const busy = useExportStore((s) => s.busy);
  const error = useExportStore((s) => s.error);
  const outcome = useExportStore((s) => s.outcome);
  const target = useExportStore((s) => s.target);
  const capabilities = useExportStore((s) => s.capabilities);
  const bodyRef = useRef<HTMLDivElement | null>(null);
  // A written file is reported at the end of the body: scrolled into sight inside the dialog.
  useEffect(() => {
    const body = bodyRef.current;
    if (outcome && body) body.scrollTo({ top: body.scrollHeight });
  }, [outcome]);
  if (!open) return null;

  const store = useExportStore.getState();
  const maskSetting = exportSettings().maskSerials;
  const kindLabels = KIND_LABELS();
  const kindDescriptions = KIND_DESCRIPTIONS();
  const formatLabels = FORMAT_LABELS();
  const formatDescriptions = FORMAT_DESCRIPTIONS();
  const formats = formatsOf(capabilities, open.kind);
  const browsable = canBrowse();

  return (
    <ModalDialog
      onClose={closeUnlessBusy}
      overlayClassName="z-50 flex items-start justify-center bg-black/50 px-4 py-10"
      aria-labelledby="export-dialog-title"
      data-export-dialog=""
      className="flex max-h-full w-full max-w-[42rem] flex-col rounded-md border border-border bg-surface text-text-primary shadow-2"
    >
      <header className="flex shrink-0 items-center justify-between gap-2 px-5 pt-5 pb-4">
        <h2 id="export-dialog-title" className="text-base font-semibold">
          {tr('Exportieren', 'Export')}
        </h2>
        <button
          type="button"
          aria-label={tr('Schließen', 'Close')}
          title={CLOSE_TITLE()}
          disabled={busy}
          onClick={() => store.closeDialog()}
          className="rounded-sm p-1 text-text-secondary hover:bg-surface-elevated disabled:opacity-50"
        >
          <X size={16} aria-hidden="true" />
        </button>
      </header>

      <div ref={bodyRef} className="min-h-0 flex-1 overflow-y-auto px-5" data-dialog-body="">
        <section className="mb-4">
          <h3 className="mb-2 text-xs font-semibold uppercase text-text-secondary">{tr('Bericht', 'Report')}</h3>
          <div role="radiogroup" aria-label={tr('Bericht', 'Report')} className="grid grid-cols-1 gap-2 sm:grid-cols-2">
            {EXPORT_KINDS.map((kind) => (
              <Choice key={kind} selected={open.kind === kind} disabled={busy} onSelect={() => store.setKind(kind)}>
                <span className="block font-medium">{kindLabels[kind]}</span>
                <span className="block text-xs text-text-secondary">{kindDescriptions[kind]}</span>
              </Choice>
            ))}
          </div>
        </section>

        <section className="mb-4">
          <h3 className="mb-2 text-xs font-semibold uppercase text-text-secondary">Format</h3>
          <div role="radiogroup" aria-label="Format" className="flex flex-wrap gap-2">
            {formats.map((format) => (
              <Choice
                key={format}
                selected={open.format === format}
                disabled={busy}
                title={formatDescriptions[format]}
                onSelect={() => store.setFormat(format)}
              >
                {formatLabels[format]}
              </Choice>
            ))}
          </div>
          <p className="mt-1 text-xs text-text-secondary">{formatDescriptions[open.format]}</p>
        </section>

        <section className="mb-4 space-y-3 text-sm">
          <h3 className="text-xs font-semibold uppercase text-text-secondary">{tr('Optionen', 'Options')}</h3>
          <label
            className="flex items-start gap-2"
            title={
              maskSetting
                ? tr('In den Einstellungen für alle Exporte festgelegt', 'Set in the settings for all exports')
                : undefined
            }
          >
            <input
              type="checkbox"
              className="mt-1"
              checked={open.options.maskSerials || maskSetting}
              disabled={busy || maskSetting}
              onChange={(e) => store.setOption({ maskSerials: e.target.checked })}
            />
            <span>
              {tr('Seriennummern maskieren', 'Mask serial numbers')}
              <span className="block text-xs text-text-secondary">
                {tr(
                  'Es bleiben die letzten vier Zeichen stehen — genug, um ein Gerät im Gespräch wiederzuerkennen, zu wenig, um es zu identifizieren. Für den System-Snapshot ist das die Vorgabe, weil er weitergegeben wird.',
                  'Only the last four characters remain — enough to recognise a device in conversation, too little to identify it. This is the default for the system snapshot, because it gets passed on.',
                )}
              </span>
            </span>
          </label>
          <label className="flex items-start gap-2">
            <input
              type="checkbox"
              className="mt-1"
              checked={open.options.includeRawDescriptors}
              disabled={busy}
              onChange={(e) => store.setOption({ includeRawDescriptors: e.target.checked })}
            />
            <span>
              {tr('Rohbytes der Deskriptoren mitnehmen', 'Include raw descriptor bytes')}
              <span className="block text-xs text-text-secondary">
                {tr(
                  'In JSON als Base64, im HTML-Bericht als Hexdump. Macht die Datei deutlich größer und ist für eine Fehlersuche manchmal das Entscheidende.',
                  'Base64 in JSON, hex dump in the HTML report. Makes the file much larger and is sometimes the deciding detail when troubleshooting.',
                )}
              </span>
            </span>
          </label>
          <label className="flex items-center gap-2">
            <span>{tr('Trennzeichen und Zahlen', 'Separators and numbers')}</span>
            <select
              aria-label={tr('Gebietsschema', 'Locale')}
              title={tr(
                'Gilt für CSV: Spaltentrennzeichen und Dezimalzeichen. Die Vorgabe steht in den Einstellungen unter „Erweitert“.',
                'Applies to CSV: column separator and decimal mark. The default is under Settings → Advanced.',
              )}
              value={open.options.locale}
              disabled={busy}
              onChange={(e) => store.setOption({ locale: e.target.value as 'de' | 'en' })}
              className="rounded-sm border border-border bg-bg px-2 py-1 text-sm"
            >
              <option value="de">{tr('deutsch (Semikolon, Komma)', 'German (semicolon, comma)')}</option>
              <option value="en">{tr('englisch (Komma, Punkt)', 'English (comma, period)')}</option>
            </select>
          </label>
        </section>

        <section className="mb-4">
          <h3 className="mb-2 text-xs font-semibold uppercase text-text-secondary">{tr('Ziel', 'Destination')}</h3>
          <div className="flex gap-2">
            <input
              type="text"
              aria-label={tr('Zieldatei', 'Target file')}
              title={tr(
                'Vollständiger Pfad der Datei; auch von Hand änderbar',
                'Full path of the file; can also be edited by hand',
              )}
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

        {error && (
          <p role="alert" className="mb-3 text-sm text-error">
            {error}
          </p>
        )}

        {busy && (
          <div
            role="progressbar"
            aria-label={tr('Export läuft', 'Export running')}
            className="mb-3 h-1 overflow-hidden rounded bg-surface-elevated"
          >
            <div className="h-full w-1/3 animate-pulse bg-primary" />
          </div>
        )}

        {outcome && (
          <div role="status" className="mb-3 rounded-sm border border-border bg-surface-elevated p-3 text-sm">
            <p>
              {tr('Geschrieben:', 'Written:')} <span className="break-all font-mono text-xs">{outcome.path}</span> (
              {sizeText(outcome.bytes)})
            </p>
            <Button
              size="sm"
              className="mt-2"
              title={tr('Zeigt die geschriebene Datei im Finder', 'Shows the written file in Finder')}
              onClick={() => void store.reveal()}
            >
              {tr('Ordner öffnen', 'Open folder')}
            </Button>
          </div>
        )}
      </div>

      <footer className="flex shrink-0 justify-end gap-2 border-t border-border px-5 py-4">
        <Button disabled={busy} title={CLOSE_TITLE()} onClick={() => store.closeDialog()}>
          {tr('Schließen', 'Close')}
        </Button>
        <Button
          variant="primary"
          disabled={busy}
          title={tr('Schreibt den gewählten Bericht in die Zieldatei', 'Writes the selected report to the target file')}
          onClick={() => void store.run()}
        >
          {busy ? tr('Wird erzeugt…', 'Generating…') : tr('Exportieren', 'Export')}
        </Button>
      </footer>
    </ModalDialog>
  );
}
