// The contract the system negotiated with its power adapter over USB Power Delivery, and
// the adapter's offer it was chosen from.
import { Plug } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { platformName } from '../../shell/platform';
import { formatVolts, formatWatts } from '../../widgets/format';
import { Badge, Card, QualifiedValue } from '../../widgets/widgets';
import { decodeFixedPdo, formatAmps, selectedPdoLine } from './power';
import type { PdContract } from '../../shell/wire.gen';

export function AdapterContractCard({ adapter }: { adapter: PdContract }) {
  const pdos = adapter.sourcePdos?.value ?? [];
  const selected = selectedPdoLine(adapter.selectedPdoIndex?.value, pdos.length);
  return (
    <Card
      title={tr('Netzteil · USB Power Delivery', 'Power adapter · USB Power Delivery')}
      actions={
        <Badge toneClassName="border-power/60 text-power">
          <Plug size={12} aria-hidden="true" className="mr-1" />
          {tr('ausgehandelt', 'negotiated')}
        </Badge>
      }
    >
      <div className="flex flex-wrap items-center gap-4">
        <QualifiedValue qualified={adapter.voltageMv} format={(v) => formatVolts(v)} mono />
        <QualifiedValue qualified={adapter.currentMa} format={formatAmps} mono />
        <QualifiedValue qualified={adapter.powerMw} format={(v) => formatWatts(v)} mono />
      </div>
      <p className="mt-2 text-xs text-text-secondary">
        {tr(
          'Der Kontrakt, den das System mit dem Netzteil ausgehandelt hat: die Grenze, bis zu der es Strom ziehen darf — nicht, wie viel es gerade zieht.',
          'The contract the system negotiated with the power adapter: the limit up to which it may draw current — not how much it is drawing right now.',
        )}
      </p>
      {pdos.length > 0 && (
        <div className="mt-3">
          <div className="text-xs text-text-secondary">
            {tr('Angebot des Netzteils, nach Spannung geordnet', 'Offer of the power adapter, sorted by voltage')}
          </div>
          <ol className="mt-1 flex flex-col gap-0.5 font-mono text-xs">
            {pdos.map((word, i) => (
              <li key={i} data-pdo={i + 1} className={selected === i + 1 ? 'text-text-primary' : 'text-text-secondary'}>
                PDO {i + 1} {decodeFixedPdo(word)}
                {selected === i + 1 && (
                  <>
                    {' '}
                    <span className="ml-1 text-power">{tr('gewählt', 'selected')}</span>
                  </>
                )}
              </li>
            ))}
          </ol>
          <p className="mt-2 text-[11px] text-muted">
            {tr(
              `${platformName()} führt das Angebot als ungeordnete Liste; die Reihenfolge und damit die Nummern sind nach der Power-Delivery-Regel für feste Angebote abgeleitet.`,
              `${platformName()} lists the offer unordered; the order, and with it the numbers, is derived from the Power Delivery rule for fixed supplies.`,
            )}
          </p>
        </div>
      )}
    </Card>
  );
}
