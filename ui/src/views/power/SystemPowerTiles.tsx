// The four figures at the top of the power view: charge power, charge level, the adapter,
// and how many hubs are over their budget.
import { tr } from '../../shell/i18n';
import { formatWatts } from '../../widgets/format';
import { QualifiedTile } from '../../widgets/widgets';
import { batteryStatusLabel } from './power';
import type { Qualified, SystemPowerFacts } from '../../shell/wire.gen';

export function SystemPowerTiles({ system, over }: { system: SystemPowerFacts | null; over: number }) {
  const overQualified: Qualified<number> = {
    value: over,
    quality: 'derived',
    source: 'computed',
    note: 'budget_heuristic_assumptions',
  };
  return (
    <div className="@container">
      <div className="grid grid-cols-2 gap-3 @min-[56rem]:grid-cols-4">
        <QualifiedTile
          label={tr('Lade-/Entladeleistung', 'Charge/discharge power')}
          qualified={system?.chargeRateMw ?? null}
          format={(v) => formatWatts(v)}
          hint={tr('systemweit, nicht je Port', 'system-wide, not per port')}
        />
        <QualifiedTile
          label={tr('Ladestand', 'Charge level')}
          qualified={system?.batteryPercent ?? null}
          format={(v) => `${v} %`}
          hint={system?.batteryStatus?.value != null ? batteryStatusLabel(system.batteryStatus.value) : undefined}
        />
        <QualifiedTile
          label={tr('Netzteil', 'Power adapter')}
          qualified={system?.acOnline ?? null}
          format={(v) => (v ? tr('verbunden', 'connected') : tr('getrennt', 'disconnected'))}
        />
        <QualifiedTile
          label={tr('Hubs über Budget', 'Hubs over budget')}
          qualified={overQualified}
          format={(v) => String(v)}
          hint={tr('aus deklarierten Werten gerechnet', 'calculated from declared values')}
        />
      </div>
    </div>
  );
}
