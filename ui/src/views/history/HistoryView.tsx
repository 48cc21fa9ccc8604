import { useState } from 'react';
import { tr } from '../../shell/i18n';
import { ViewHeader } from '../../widgets/widgets';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import { ForgetDeviceDialog } from './ForgetDeviceDialog';
import { useHistoryStore } from './historyStore';
import { RecordedDevicesCard } from './RecordedDevicesCard';

export function HistoryView() {
  const recorded = useHistoryStore((s) => s.recorded);
  const recordedState = useHistoryStore((s) => s.recordedState);
  const forgetDevice = useHistoryStore((s) => s.forgetDevice);
  const [chosen, setChosen] = useState<RecordedDeviceRow | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const connected = recorded.filter((r) => r.openSinceMs !== null).length;
  const description =
    recordedState === 'ready' && recorded.length > 0
      ? tr(
          `${recorded.length} aufgezeichnete Geräte, davon ${connected} gerade verbunden`,
          `${recorded.length} recorded devices, ${connected} currently connected`,
        )
      : tr(
          'Welches Gerät wann an welchem Port steckte — aufgezeichnet von Kalvera',
          'Which device was plugged into which port and when — recorded by Kalvera',
        );

  const confirm = async () => {
    if (chosen === null) return;
    setBusy(true);
    const sentence = await forgetDevice(chosen.deviceId);
    setBusy(false);
    if (sentence === null) setChosen(null);
    else setRefusal(sentence);
  };

  return (
    <section data-view="history" aria-label={tr('Chronik', 'History')}>
      <ViewHeader title={tr('Chronik', 'History')} description={description} />
      <RecordedDevicesCard
        onForget={(row) => {
          setRefusal(null);
          setChosen(row);
        }}
      />
      {chosen !== null && (
        <ForgetDeviceDialog
          row={chosen}
          busy={busy}
          refusal={refusal}
          onCancel={() => setChosen(null)}
          onConfirm={() => void confirm()}
        />
      )}
    </section>
  );
}
