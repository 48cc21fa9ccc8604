// The negotiated Power Delivery contract: what Kalvera cannot read on this system, and the
// contract fields of the data model, which stay empty until the backend fills them.
import { CircleHelp, Zap } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { formatVolts, formatWatts } from '../../../widgets/format';
import { usePowerSourcesDialog } from '../../../widgets/powerSourcesStore';
import { QualifiedValue } from '../../../widgets/widgets';
import type { TypeCFacts } from '../../../shell/wire.gen';

export function LivePdContract({ contract }: { contract: TypeCFacts['pd']['contract'] }) {
  const openSources = usePowerSourcesDialog((s) => s.open);
  return (
    <>
      <section aria-label={tr('Live-PD-Kontrakt', 'Live PD contract')} className="rounded-md border border-border p-3">
        <h3 className="mb-1 flex items-center gap-1.5 text-sm font-semibold">
          <Zap size={14} aria-hidden="true" />
          {tr('Live-PD-Kontrakt: nicht verfügbar', 'Live PD contract: not available')}
        </h3>
        <p className="text-text-secondary">
          {tr(
            'Ausgehandelte Power-Delivery-Kontrakte (RDO/PDO) liest Kalvera unter macOS nicht aus. Was oben steht, ist die Deklaration des Geräts, nicht das Ergebnis der Aushandlung.',
            'Kalvera does not read negotiated Power Delivery contracts (RDO/PDO) on macOS. What is shown above is the declaration of the device, not the result of the negotiation.',
          )}
        </p>
        <p className="mt-1 text-text-secondary">
          {tr(
            'Ebenso gibt es keine gemessene Spannung, keinen Strom und keine Leistung pro Port: Das braucht Messhardware in der Kabelstrecke.',
            'Likewise there is no measured voltage, current or power per port: that requires measurement hardware in the cable path.',
          )}
        </p>
        <button
          type="button"
          className="mt-1 inline-flex items-center gap-1 text-primary underline"
          title={tr(
            'Öffnet die Erklärung, welche Energiewerte macOS nicht herausgibt',
            'Opens the explanation of which power values macOS does not expose',
          )}
          onClick={openSources}
        >
          <CircleHelp size={12} aria-hidden="true" />
          {tr('Warum zeigt Kalvera keine Volt und Ampere pro Port?', 'Why does Kalvera not show volts and amps per port?')}
        </button>
      </section>
      <div className="rounded-md border border-border bg-bg p-2 text-text-secondary">
        <p>
          {tr(
            'Die fünf Kontraktfelder sind im Datenmodell vorhanden und unter macOS bisher leer: Das Backend liest sie dort nicht aus. Füllt es sie einmal, ändert sich an dieser Ansicht nichts.',
            'The five contract fields exist in the data model and are still empty on macOS: the backend does not read them there. If it ever fills them, nothing changes in this view.',
          )}
        </p>
        <div className="mt-2 flex flex-wrap gap-3" data-testid="contract-values">
          <QualifiedValue qualified={contract.voltageMv} format={(n: number) => formatVolts(n)} mono />
          <QualifiedValue qualified={contract.currentMa} format={(n: number) => `${n} mA`} mono />
          <QualifiedValue qualified={contract.powerMw} format={(n: number) => formatWatts(n)} mono />
          <QualifiedValue qualified={contract.selectedPdoIndex} format={(n: number) => `PDO ${n}`} mono />
          <QualifiedValue
            qualified={
              contract.sourcePdos && {
                ...contract.sourcePdos,
                value: contract.sourcePdos.value?.length ? contract.sourcePdos.value : null,
              }
            }
            format={(list: unknown[]) => `${list.length} PDOs`}
            mono
          />
        </div>
      </div>
    </>
  );
}
