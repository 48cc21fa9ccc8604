// What a device declares about USB Power Delivery in its BOS: the capabilities, the
// consumer port and the provider port, each a card of the USB-C tab.
import { tr } from '../../../shell/i18n';
import { formatVolts, formatWatts } from '../../../widgets/format';
import { Badge, Card, QualifiedRow } from '../../../widgets/widgets';
import { hexN, operatesUnderText } from './format';
import type { PdCapabilityFacts, Qualified, TypeCFacts } from '../../../shell/wire.gen';

type PdConsumer = NonNullable<TypeCFacts['pd']['consumer']>;
type PdProvider = NonNullable<TypeCFacts['pd']['provider']>;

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

export function PdCapabilityCard({ capability }: { capability: PdCapabilityFacts }) {
  return (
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
  );
}

export function PdConsumerCard({ consumer }: { consumer: PdConsumer }) {
  return (
    <Card title={tr('Aufnahme (PD Consumer Port)', 'Draw (PD consumer port)')}>
      <p className="mb-2">
        <span className="font-mono text-lg text-text-primary">{consumer.summary}</span>{' '}
        <span className="text-[11px] text-muted">{tr('deklariert', 'declared')}</span>
      </p>
      {(
        [
          [tr('Spannungsfenster von', 'Voltage window from'), consumer.facts.minVoltageMv, formatVolts],
          [tr('Spannungsfenster bis', 'Voltage window to'), consumer.facts.maxVoltageMv, formatVolts],
          [tr('Dauerlast', 'Continuous load'), consumer.facts.maxOperatingPowerMw, formatWatts],
          [tr('Spitzenlast', 'Peak load'), consumer.facts.peakOperatingPowerMw, formatWatts],
          [tr('Dauer der Spitzenlast', 'Peak load duration'), consumer.facts.peakPowerTimeMs, (n: number) => `${n} ms`],
        ] as const
      ).map(([label, qualified, format]) => (
        <QualifiedRow key={label} label={label} qualified={qualified} format={(n: number) => format(n)} mono />
      ))}
      <QualifiedRow
        label={tr('Arbeitet unter', 'Operates under')}
        qualified={composed(operatesUnderText(consumer.operatesUnder), 'bos_pd_consumer_port')}
        format={id}
        mono
      />
    </Card>
  );
}

export function PdProviderCard({ provider }: { provider: PdProvider }) {
  return (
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
  );
}
