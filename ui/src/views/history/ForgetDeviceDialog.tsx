import { tr } from '../../shell/i18n';
import { ModalDialog } from '../../widgets/dialog';
import { DeleteDialogActions } from '../../widgets/widgets';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import { historyDeviceName } from './model';

/** Asks before everything stored for a device is deleted, and tells why the program refused. */
export function ForgetDeviceDialog({
  row,
  busy,
  refusal,
  onCancel,
  onConfirm,
}: {
  row: RecordedDeviceRow;
  busy: boolean;
  refusal: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const cancel = () => {
    if (!busy) onCancel();
  };
  const name = historyDeviceName(row);
  // the name is isolated, so direction marks in it cannot turn the sentence around it
  const title = tr('{name} aus der Historie entfernen?', 'Remove {name} from history?')
    .split('{name}')
    .flatMap((part, i) => (i === 0 ? [part] : [<bdi key={i}>{name}</bdi>, part]));
  return (
    <ModalDialog
      onClose={cancel}
      overlayClassName="z-40 flex items-center justify-center bg-black/50 p-4"
      aria-labelledby="forget-device-title"
      className="max-h-full w-full max-w-lg overflow-y-auto rounded-lg border border-border bg-surface p-5 shadow-2"
    >
      <h2 id="forget-device-title" className="mb-2 text-base font-semibold break-words">
        {title}
      </h2>
      <p className="mb-3 text-sm text-text-secondary">
        {tr(
          'Gelöscht wird alles, was Kalvera zu diesem Gerät gespeichert hat: seine Verbindungen, Messwerte, Befunde, Benchmark-Ergebnisse, der eigene Name und die Einträge im Ereignisprotokoll. Das lässt sich nicht rückgängig machen. Wird das Gerät später wieder angesteckt, beginnt seine Chronik von vorn.',
          'Everything Kalvera has stored for this device is deleted: its connections, measurements, findings, benchmark results, its custom name and its entries in the event log. This cannot be undone. If the device is plugged in again later, its history starts from scratch.',
        )}
      </p>
      {refusal !== null && (
        <div role="alert" className="mb-3 rounded-md border border-error p-2 text-sm">
          {refusal}
        </div>
      )}
      <DeleteDialogActions
        busy={busy}
        confirmLabel={tr('Aus der Historie entfernen', 'Remove from history')}
        confirmTitle={tr('Löscht die gespeicherten Daten dieses Geräts jetzt', 'Deletes the stored data of this device now')}
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    </ModalDialog>
  );
}
