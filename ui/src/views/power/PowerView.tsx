import { useEffect, useMemo } from 'react';
import { AlertTriangle, Info, Zap } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { platformName } from '../../shell/platform';
import { useAppStore } from '../../stores/appStore';
import { budgetLevel, hubLabels, usePowerStore, useViewVisibility } from '../../stores/powerStore';
import { formatDecimal, formatVolts } from '../../widgets/format';
import { Badge, Card, EmptyState, QualifiedRow, QualifiedValue, ViewHeader } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { AdapterContractCard } from './AdapterContractCard';
import { batteryStatusLabel, overBudgetCount, powerHeaderDescription } from './power';
import { PowerHistoryCard } from './PowerHistoryCard';
import { SystemPowerTiles } from './SystemPowerTiles';
import type { HubPowerFacts } from '../../shell/wire.gen';

function HubBudgetRow({ hub, label }: { hub: HubPowerFacts; label: string | undefined }) {
  const budget = hub.budget;
  const pct = budget?.utilizationPct?.value;
  const level = budgetLevel(pct);
  const fill = level === 'over' ? 'bg-error' : level === 'high' ? 'bg-warning' : 'bg-power';
  return (
    <li data-hub={hub.hub} className="flex flex-col gap-1.5 border-b border-border py-3 first:pt-0 last:border-b-0 last:pb-0">
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          {label !== undefined ? (
            <bdi className="block truncate text-sm" title={hub.hub}>
              {label}
            </bdi>
          ) : (
            <div className="truncate font-mono text-xs text-text-secondary" title={hub.hub}>
              {hub.hub}
            </div>
          )}
          <div className="flex items-center gap-1 text-xs">
            <QualifiedValue qualified={hub.isBusPowered} format={(b) => (b ? 'bus-powered' : 'self-powered')} />
            <span className="text-muted"> · </span>
            <QualifiedValue qualified={hub.highestPortNumber} format={(n) => tr(`${n} Ports`, `${n} ports`)} />
          </div>
        </div>
        {level === 'over' ? (
          <Badge toneClassName="border-error/60 text-error">{tr('überbucht', 'overbooked')}</Badge>
        ) : level === 'high' ? (
          <Badge toneClassName="border-warning/60 text-warning">{tr('ab 90 % ausgelastet', '90 % or more utilized')}</Badge>
        ) : budget && budget.hardSignals.length > 0 ? (
          <Badge toneClassName="border-warning/60 text-warning">
            {tr(`${platformName()} meldet ein Problem`, `${platformName()} reports a problem`)}
          </Badge>
        ) : null}
      </div>
      {budget && (
        <>
          <div className="flex flex-wrap items-center gap-2 text-xs">
            <QualifiedValue qualified={budget.declaredLoadMa} format={(v) => tr(`${v} mA deklariert`, `${v} mA declared`)} mono />
            <QualifiedValue qualified={budget.totalBudgetMa} format={(v) => tr(`von ${v} mA Budget`, `of ${v} mA budget`)} mono />
          </div>
          <div
            role="meter"
            aria-label={tr('Budget-Auslastung', 'Budget utilization')}
            aria-valuenow={typeof pct === 'number' ? pct : undefined}
            aria-valuemin={0}
            className="relative h-2 w-full rounded-full bg-border"
          >
            <div
              className={`h-full rounded-full ${fill}`}
              style={{ width: `${typeof pct === 'number' ? Math.min(Math.max(pct, 0), 100) : 0}%` }}
            />
            <div className="absolute top-0 h-full w-px bg-text-secondary/70" style={{ left: '90%' }} aria-hidden="true" />
          </div>
          <div className="flex flex-wrap items-center gap-3 text-xs">
            <QualifiedValue
              qualified={budget.utilizationPct}
              format={(v) => tr(`${formatDecimal(v, 0)} % ausgelastet`, `${formatDecimal(v, 0)} % utilized`)}
            />
            {budget.unknownConsumers > 0 && (
              <span
                className="text-muted"
                title={tr(
                  'Ohne gelesenen Konfigurationsdeskriptor fehlt die Angabe in der Summe',
                  'Without a configuration descriptor that has been read, the value is missing from the total',
                )}
              >
                {tr(`${budget.unknownConsumers} Verbraucher unbekannt`, `${budget.unknownConsumers} consumers unknown`)}
              </span>
            )}
          </div>
        </>
      )}
    </li>
  );
}

function Note({
  icon,
  tone = 'neutral',
  children,
}: {
  icon: React.ReactNode;
  tone?: 'neutral' | 'warning';
  children: React.ReactNode;
}) {
  return (
    <div
      className={[
        'flex items-start gap-2 rounded-md border p-3 text-xs',
        tone === 'warning' ? 'border-warning/60 bg-warning/5 text-text-primary' : 'border-border text-text-secondary',
      ].join(' ')}
    >
      <span className={tone === 'warning' ? 'text-warning' : 'text-muted'}>{icon}</span>
      <p>{children}</p>
    </div>
  );
}

export function PowerView() {
  useViewVisibility('power');
  const snapshot = useAppStore((s) => s.snapshot);
  const seq = snapshot?.seq ?? null;
  const system = usePowerStore((s) => s.system);
  const hubs = usePowerStore((s) => s.hubs);
  const error = usePowerStore((s) => s.error);
  const load = usePowerStore((s) => s.load);
  const labels = useMemo(() => hubLabels(snapshot), [snapshot]);
  const over = useMemo(() => overBudgetCount(hubs), [hubs]);

  useEffect(() => {
    void load(seq);
  }, [load, seq]);

  const title = tr('Energie', 'Power');
  if (error !== null) {
    return (
      <section data-view="power" aria-label={title}>
        <ViewHeader title={title} description={tr('Energie von System und Bus', 'Power of the system and the bus')} />
        <EmptyState tone="error" title={tr('Energiedaten nicht lesbar', 'Power data could not be read')} description={error} />
      </section>
    );
  }

  const adapter = system?.powerAdapter ?? null;

  return (
    <section data-view="power" aria-label={title} className="flex flex-col gap-5">
      <ViewHeader title={title} description={powerHeaderDescription(over)} actions={<ExportButton kind="powerReport" />} />
      <Note icon={<Info size={14} aria-hidden="true" />}>
        {tr(
          `Kalvera liest unter ${platformName()} weder Spannung noch Strom einzelner Ports aus.`,
          `Kalvera does not read the voltage or current of individual ports on ${platformName()}.`,
        )}{' '}
        {tr(
          'Die Systemwerte unten gelten für das ganze Gerät, die Busrechnung beruht auf dem, was die Geräte zu brauchen angeben — nicht auf einer Messung.',
          'The system values below apply to the whole machine; the bus calculation is based on what the devices claim to need — not on a measurement.',
        )}
      </Note>
      <SystemPowerTiles system={system} over={over} />
      {system && !system.batteryPresent && (
        <Note icon={<Zap size={14} aria-hidden="true" />}>
          {tr(
            'Dieses System hat keinen Akku. Die Batteriefelder bleiben leer — eine Null stünde für einen Messwert, den es nicht gibt.',
            'This system has no battery. The battery fields stay empty — a zero would stand for a measurement that does not exist.',
          )}
        </Note>
      )}
      {adapter && adapter.voltageMv?.value != null && <AdapterContractCard adapter={adapter} />}
      <Card title={tr('Budget je Hub', 'Budget per hub')}>
        {hubs.length === 0 ? (
          <EmptyState
            title={tr('Kein Hub im Snapshot', 'No hub in the snapshot')}
            description={tr('Ohne Hubs gibt es nichts zu verteilen.', 'Without hubs there is nothing to distribute.')}
          />
        ) : (
          <ul>
            {hubs.map((h) => (
              <HubBudgetRow key={h.hub} hub={h} label={labels.get(h.hub)} />
            ))}
          </ul>
        )}
      </Card>
      {over > 0 && (
        <Note tone="warning" icon={<AlertTriangle size={14} aria-hidden="true" />}>
          {tr(
            'Eine Auslastung über 100 % heißt nicht zwangsläufig, dass etwas nicht funktioniert: Geräte melden ihren Höchstbedarf, ziehen aber meist weniger. Es heißt, dass im ungünstigsten Fall nicht genug da wäre.',
            'A utilization above 100 % does not necessarily mean that something is not working: devices report their maximum demand but usually draw less. It means that in the worst case there would not be enough.',
          )}
        </Note>
      )}
      {system && (
        <Card title={tr('Systemdetails', 'System details')}>
          <QualifiedRow
            label={tr('Batteriespannung', 'Battery voltage')}
            qualified={system.batteryVoltageMv}
            format={(v) => formatVolts(v, 2)}
            mono
          />
          <QualifiedRow
            label={tr('Beurteilung der Stromversorgung', 'Power supply assessment')}
            qualified={system.powerSupplyStatus}
            format={(v) => String(v)}
          />
          <QualifiedRow
            label={tr('Batteriezustand', 'Battery state')}
            qualified={system.batteryStatus}
            format={batteryStatusLabel}
          />
        </Card>
      )}
      <PowerHistoryCard />
    </section>
  );
}
