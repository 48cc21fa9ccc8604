import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { ModalDialog } from '../../widgets/dialog';
import { Button } from '../../widgets/widgets';
import { FormatChoice, ReportChoice } from './ExportChoices';
import { ExportOptionsSection } from './ExportOptionsSection';
import { ExportTarget } from './ExportTarget';
import { useExportStore } from './exportStore';
import { formatsOf, sizeText } from './model';

const CLOSE_TITLE = () => tr('Verwirft die Auswahl; es wird nichts geschrieben', 'Discards the selection; nothing is written');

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
  const formats = formatsOf(capabilities, open.kind);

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
        <ReportChoice kind={open.kind} busy={busy} />
        <FormatChoice formats={formats} format={open.format} busy={busy} />
        <ExportOptionsSection options={open.options} busy={busy} />
        <ExportTarget target={target} busy={busy} />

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
