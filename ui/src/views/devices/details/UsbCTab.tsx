import { AlertTriangle, CircleHelp, Info, Usb, Zap } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { formatVolts, formatWatts } from '../../../widgets/format';
import { usePowerSourcesDialog } from '../../../widgets/powerSourcesStore';
import { Badge, Card, QualifiedRow, QualifiedValue } from '../../../widgets/widgets';
import { hexN, operatesUnderText } from './format';
import { cx } from '../../../widgets/cx';
import type { DeviceDetails, PdCapabilityFacts, Qualified } from '../../../shell/wire.gen';

const ALT_MODE_STATE_LABELS = (): Record<string, { label: string; tone: string }> => ({
  not_attempted: { label: tr('nicht versucht', 'not attempted'), tone: 'border-border text-text-secondary' },
  attempted_failed: { label: tr('fehlgeschlagen', 'failed'), tone: 'border-error/60 text-error' },
  configured: { label: tr('konfiguriert', 'configured'), tone: 'border-success/60 text-success' },
  reserved: { label: tr('reservierter Zustandswert', 'reserved state value'), tone: 'border-border text-muted' },
});

const TYPEC_RECOMMENDATIONS = (): Record<string, string> => ({
  'typec.rec.cable_without_alt_mode': tr(
    'Das Kabel unterstützt den Modus möglicherweise nicht — ein Vollfunktionskabel (USB-C 3.x oder Thunderbolt) ausprobieren.',
    'The cable may not support the mode — try a full-featured cable (USB-C 3.x or Thunderbolt).',
  ),
  'typec.rec.port_without_alt_mode': tr(
    'Der Anschluss am Rechner führt den Alternate Mode möglicherweise nicht heraus; ein anderer USB-C-Port kann es können.',
    'The port on the computer may not support the alternate mode; a different USB-C port might.',
  ),
  'typec.rec.dock_firmware': tr(
    'Eine Firmware-Aktualisierung des Docks oder Adapters kann die Aushandlung beheben.',
    'A firmware update of the dock or adapter may fix the negotiation.',
  ),
});

/** A value the page composes itself, shown with the same quality mark as the backend's values. */
const composed = (value: string, source = 'bos_pd_capability'): Qualified<string> => ({
  value,
  quality: 'reported',
  source,
  note: null,
});

function roleText(c: PdCapabilityFacts): string {
  const parts: string[] = [];
  if (c.isConsumer) parts.push(tr('nimmt Leistung auf', 'consumes power'));
  if (c.isProvider) parts.push(tr('gibt Leistung ab', 'provides power'));
  return parts.length > 0 ? parts.join(tr(' und ', ' and ')) : tr('keine Angabe', 'not specified');
}

function powerSourceText(c: PdCapabilityFacts): string {
  const parts: string[] = [];
  if (c.poweredByAc) parts.push(tr('Netzteil', 'power adapter'));
  if (c.poweredByBattery) parts.push(tr('Batterie', 'Battery') + (c.batteryCount > 0 ? ` (${c.batteryCount})` : ''));
  if (c.poweredByOther) parts.push(tr('andere Quelle', 'other source'));
  if (c.usesVbus) parts.push('VBUS');
  return parts.length > 0 ? parts.join(' · ') : tr('keine Angabe', 'not specified');
}

const id = (s: string) => s;

export function UsbCTab({ details }: { details: DeviceDetails }) {
  const openSources = usePowerSourcesDialog((s) => s.open);
  const t = details.typeC;
  const connector = t.connector;
  const capability = t.pd.capability;
  const consumer = t.pd.consumer;
  const provider = t.pd.provider;
  const billboard = t.billboard;
  const contract = t.pd.contract;
  const recs = TYPEC_RECOMMENDATIONS();
  const states = ALT_MODE_STATE_LABELS();
  const billboardAlarm = billboard !== null && (billboard.failedModes.length > 0 || billboard.enumeratedAsBillboard);

  return (
    <div className="flex flex-col gap-3 text-xs">
      <div className="flex flex-wrap gap-1.5">
        {connector.isTypeC === true ? (
          <Badge toneClassName="border-usb-c/50 text-usb-c">
            <Usb size={11} aria-hidden="true" className="mr-1" />
            Connector: USB-C
          </Badge>
        ) : connector.isTypeC === false ? (
          <Badge>{tr('Connector: nicht USB-C', 'Connector: not USB-C')}</Badge>
        ) : (
          <Badge>{tr('Connector: nicht ermittelbar', 'Connector: not available')}</Badge>
        )}
        {connector.isUserConnectable === false && <Badge>{tr('interner Anschluss', 'internal port')}</Badge>}
        {capability?.supportsPowerDelivery && (
          <Badge toneClassName="border-power/60 text-power">
            <Zap size={11} aria-hidden="true" className="mr-1" />
            {tr('PD deklariert', 'PD declared')}
          </Badge>
        )}
      </div>
      {connector.companionPortPath && (
        <p className="text-text-secondary">
          {tr(
            'Derselbe physische Stecker trägt einen zweiten logischen Port:',
            'The same physical connector carries a second logical port:',
          )}{' '}
          <span className="font-mono text-text-primary">{connector.companionPortPath}</span>
        </p>
      )}
      {capability && (
        <Card title={tr('Deklarierte PD-Fähigkeiten', 'Declared PD capabilities')}>
          <div className="mb-2 flex flex-wrap gap-1.5">
            {capability.supportsPowerDelivery && <Badge toneClassName="border-usb-c/50 text-usb-c">Power Delivery</Badge>}
            {capability.supportsTypeCCurrent && <Badge>{tr('Type-C-Stromstufen', 'Type-C current levels')}</Badge>}
            {capability.supportsBatteryCharging && <Badge>BC 1.2</Badge>}
            {capability.supportsChargingPolicy && <Badge>Charging Policy</Badge>}
          </div>
          <QualifiedRow label={tr('Rolle', 'Role')} qualified={composed(roleText(capability))} format={id} />
          <QualifiedRow
            label={tr('PD-Version', 'PD version')}
            qualified={{ ...composed(''), value: capability.powerDeliveryVersion }}
            format={id}
            mono
          />
          <QualifiedRow
            label={tr('Type-C-Version', 'Type-C version')}
            qualified={{ ...composed(''), value: capability.typeCVersion }}
            format={id}
            mono
          />
          <QualifiedRow label={tr('Versorgung', 'Power source')} qualified={composed(powerSourceText(capability))} format={id} />
        </Card>
      )}
      {consumer && (
        <Card title={tr('Aufnahme (PD Consumer Port)', 'Draw (PD consumer port)')}>
          <p className="mb-2">
            <span className="font-mono text-lg text-text-primary">{consumer.summary}</span>{' '}
            <span className="text-[11px] text-muted">{tr('deklariert', 'declared')}</span>
          </p>
          <QualifiedRow
            label={tr('Spannungsfenster von', 'Voltage window from')}
            qualified={consumer.facts.minVoltageMv}
            format={(n: number) => formatVolts(n)}
            mono
          />
          <QualifiedRow
            label={tr('Spannungsfenster bis', 'Voltage window to')}
            qualified={consumer.facts.maxVoltageMv}
            format={(n: number) => formatVolts(n)}
            mono
          />
          <QualifiedRow
            label={tr('Dauerlast', 'Continuous load')}
            qualified={consumer.facts.maxOperatingPowerMw}
            format={(n: number) => formatWatts(n)}
            mono
          />
          <QualifiedRow
            label={tr('Spitzenlast', 'Peak load')}
            qualified={consumer.facts.peakOperatingPowerMw}
            format={(n: number) => formatWatts(n)}
            mono
          />
          <QualifiedRow
            label={tr('Dauer der Spitzenlast', 'Peak load duration')}
            qualified={consumer.facts.peakPowerTimeMs}
            format={(n: number) => `${n} ms`}
            mono
          />
          <QualifiedRow
            label={tr('Arbeitet unter', 'Operates under')}
            qualified={composed(operatesUnderText(consumer.operatesUnder), 'bos_pd_consumer_port')}
            format={id}
            mono
          />
        </Card>
      )}
      {provider && (
        <Card title={tr('Abgabe (PD Provider Port)', 'Supply (PD provider port)')}>
          <QualifiedRow
            label={tr('Arbeitet unter', 'Operates under')}
            qualified={composed(operatesUnderText(provider.operatesUnder))}
            format={id}
            mono
          />
          <QualifiedRow
            label={tr('Angekündigte Power Data Objects', 'Advertised power data objects')}
            qualified={composed(String(provider.declaredPdoCount))}
            format={id}
            mono
          />
          {provider.powerDataObjects.length > 0 && (
            <>
              <div className="mt-2 font-mono">
                {provider.powerDataObjects.map((pdo, i) => (
                  <div key={i}>
                    PDO {i + 1}: 0x{hexN(pdo, 8)}
                  </div>
                ))}
              </div>
              <p className="mt-2 text-[11px] text-muted">
                {tr(
                  'Die Felder eines PDO sind in der Power-Delivery-Spezifikation definiert, die nicht frei zugänglich ist. Kalvera zeigt die Rohwerte, statt ihre Bedeutung zu raten.',
                  'The fields of a PDO are defined in the Power Delivery specification, which is not freely available. Kalvera shows the raw values instead of guessing their meaning.',
                )}
              </p>
            </>
          )}
        </Card>
      )}
      {!capability && !consumer && !provider && (
        <div
          className="flex items-start gap-2 rounded-md border border-dashed border-border p-3 text-text-secondary"
          data-testid="no-pd"
        >
          <Info size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
          {tr(
            'Dieses Gerät deklariert keine Power-Delivery-Fähigkeiten in seinem BOS. Das heißt nicht, dass der Anschluss kein PD kann — nur, dass das Gerät dazu nichts sagt.',
            'This device declares no Power Delivery capabilities in its BOS. That does not mean the port cannot do PD — only that the device says nothing about it.',
          )}
        </div>
      )}
      {billboard && (
        <Card title={tr('Alternate Modes', 'Alternate modes')}>
          <div
            className={cx(
              'mb-2 flex items-start gap-2 rounded-md border p-2',
              billboardAlarm ? 'border-error/60 bg-error/10 text-text-primary' : 'border-border text-text-secondary',
            )}
          >
            {billboardAlarm ? (
              <AlertTriangle size={14} aria-hidden="true" className="mt-0.5 shrink-0 text-error" />
            ) : (
              <Info size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
            )}
            <span>{billboard.summary}</span>
          </div>
          {billboard.allModes.map((m, i) => {
            const state = states[m.state] ?? { label: m.state, tone: 'border-border text-muted' };
            return (
              <div key={i} className="flex items-center justify-between gap-2 border-b border-border/60 py-1.5 last:border-b-0">
                <div className="min-w-0">
                  <div className="text-text-primary">{m.label}</div>
                  <div className="font-mono text-[10px] text-muted">
                    {tr(
                      `SVID 0x${hexN(m.svid, 4)} · Modus ${m.alternateMode}`,
                      `SVID 0x${hexN(m.svid, 4)} · Mode ${m.alternateMode}`,
                    )}
                  </div>
                </div>
                <Badge toneClassName={state.tone}>{state.label}</Badge>
              </div>
            );
          })}
          {billboard.recommendationKeys.length > 0 && (
            <div className="mt-2">
              <p>{tr('Mögliche Ursachen — in dieser Reihenfolge zu prüfen:', 'Possible causes — check in this order:')}</p>
              <ul className="my-1 ml-4 list-disc">
                {billboard.recommendationKeys.map((k, i) => (
                  <li key={i}>{Object.hasOwn(recs, k) ? recs[k] : k}</li>
                ))}
              </ul>
              <p className="text-[11px] text-muted">
                {tr(
                  'Der Deskriptor nennt den gescheiterten Modus, nicht die Ursache — die Punkte oben sind Möglichkeiten, kein Befund.',
                  'The descriptor names the failed mode, not the cause — the items above are possibilities, not a finding.',
                )}
              </p>
            </div>
          )}
        </Card>
      )}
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
    </div>
  );
}
