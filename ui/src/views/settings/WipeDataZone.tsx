// Deleting all collected data: the danger zone at the end of the data storage card and
// the dialog that asks first.
import { useEffect, useRef, useState } from 'react';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { ModalDialog } from '../../widgets/dialog';
import { useHistoryStore } from '../history/historyStore';
import { Button, DeleteDialogActions } from '../../widgets/widgets';
import { wipeSummaryText } from './logic';

const WIPE_SENTENCE = () =>
  tr(
    'Gelöscht werden Gerätechronik samt eigener Gerätenamen, Favoriten und Gruppenzuordnungen, Ereignisprotokoll, Messwerte, Befunde, Benchmark-Ergebnisse und alte Protokolldateien. Die Einstellungen bleiben.',
    'This deletes the device history including custom device names, favorites and group assignments, the event log, measurements, findings, benchmark results and old log files. Settings are kept.',
  );

function WipeDialog({ busy, onCancel, onConfirm }: { busy: boolean; onCancel: () => void; onConfirm: () => void }) {
  const cancel = () => {
    if (!busy) onCancel();
  };
  return (
    <ModalDialog
      onClose={cancel}
      aria-labelledby="wipe-data-title"
      className="max-h-full w-full max-w-[28rem] overflow-y-auto rounded-md border border-border bg-surface-elevated p-5 shadow-2"
    >
      <h2 id="wipe-data-title" className="text-base font-semibold">
        {tr('Alle gespeicherten Daten löschen?', 'Delete all stored data?')}
      </h2>
      <p className="mt-3 text-sm">{WIPE_SENTENCE()}</p>
      <p className="mt-2 text-sm text-text-secondary">
        {tr(
          'Das lässt sich nicht rückgängig machen. Geräte, die gerade angeschlossen sind, stehen danach sofort wieder in der Chronik — mit einer Verbindung, die jetzt beginnt.',
          'This cannot be undone. Devices that are currently connected appear in the history again right away — with a connection that starts now.',
        )}
      </p>
      <div className="mt-5">
        <DeleteDialogActions
          busy={busy}
          confirmLabel={tr('Alles löschen', 'Delete everything')}
          confirmTitle={tr(
            'Löscht die gespeicherten Daten jetzt und unwiderruflich',
            'Deletes the stored data now and irreversibly',
          )}
          onCancel={onCancel}
          onConfirm={onConfirm}
        />
      </div>
    </ModalDialog>
  );
}

/** `onWiped` runs once a wipe has ended, whether it deleted anything or failed. */
export function WipeDataZone({ onWiped }: { onWiped: () => void }) {
  const [dialog, setDialog] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [wipeError, setWipeError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const wipe = async () => {
    setBusy(true);
    setResult(null);
    setWipeError(null);
    try {
      const summary = await call('storage_wipe_all');
      if (mounted.current) setResult(wipeSummaryText(summary));
      useHistoryStore.getState().resetRecorded();
    } catch (reason) {
      if (mounted.current) setWipeError(errorText(reason));
    }
    if (!mounted.current) return;
    setBusy(false);
    setDialog(false);
    onWiped();
  };

  return (
    <>
      <div className="mt-4 rounded-sm border border-error/30 p-3" data-danger-zone>
        <h3 className="text-sm font-semibold">{tr('Gespeicherte Daten löschen', 'Delete stored data')}</h3>
        <p className="mt-1 text-xs text-text-secondary">{WIPE_SENTENCE()}</p>
        <Button
          variant="danger"
          size="sm"
          className="mt-3"
          disabled={busy}
          title={tr(
            'Fragt nach und löscht dann alle gesammelten Daten — nicht rückgängig zu machen',
            'Asks for confirmation, then deletes all collected data — cannot be undone',
          )}
          onClick={() => setDialog(true)}
        >
          {tr('Daten löschen …', 'Delete data …')}
        </Button>
        {result && (
          <p role="status" className="mt-2 text-xs text-text-secondary" data-wipe-result>
            {result}
          </p>
        )}
        {wipeError && (
          <p role="alert" className="mt-2 text-xs text-error">
            {tr(`Die Daten ließen sich nicht löschen: ${wipeError}`, `The data could not be deleted: ${wipeError}`)}
          </p>
        )}
      </div>
      {dialog && <WipeDialog busy={busy} onCancel={() => setDialog(false)} onConfirm={() => void wipe()} />}
    </>
  );
}
