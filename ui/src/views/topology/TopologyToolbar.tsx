import { platformName } from '../../shell/platform';
import { tr } from '../../shell/i18n';
import { categoryLabel } from '../../widgets/format';
import { Badge } from '../../widgets/widgets';
import type { PhysicalTopology } from '../../shell/wire.gen';

const chip = (active: boolean) =>
  [
    'h-7 rounded-sm border px-2.5 text-xs',
    active ? 'border-primary bg-primary/10 text-primary' : 'border-border text-text-secondary hover:text-text-primary',
  ].join(' ');

/**
 * The row above the canvas: the category to highlight, how many connectors come without
 * companion data, and whether empty ports are drawn.
 */
export function TopologyToolbar({
  topology,
  categories,
  categoryFilter,
  setCategoryFilter,
  showEmptyPorts,
  setShowEmptyPorts,
}: {
  topology: PhysicalTopology;
  categories: string[];
  categoryFilter: string | null;
  setCategoryFilter: (category: string | null) => void;
  showEmptyPorts: boolean;
  setShowEmptyPorts: (show: boolean) => void;
}) {
  return (
    <div className="mb-3 flex flex-wrap items-center gap-2">
      <button
        type="button"
        aria-pressed={categoryFilter === null}
        className={chip(categoryFilter === null)}
        title={tr('Keine Einschränkung nach Geräteart', 'No restriction by device type')}
        onClick={() => setCategoryFilter(null)}
      >
        {tr('Alle', 'All')}
      </button>
      {categories.map((c) => (
        <button
          key={c}
          type="button"
          data-category={c}
          aria-pressed={categoryFilter === c}
          className={chip(categoryFilter === c)}
          title={tr(
            'Hebt Geräte dieser Art hervor; ein zweiter Klick nimmt es zurück',
            'Highlights devices of this type; a second click clears it',
          )}
          onClick={() => setCategoryFilter(categoryFilter === c ? null : c)}
        >
          {categoryLabel(c)}
        </button>
      ))}
      <div className="ml-auto flex items-center gap-3">
        {topology.connectorsWithoutCompanionData > 0 && (
          <Badge
            variant="status"
            title={tr(
              `Für so viele Anschlüsse meldet ${platformName()} nicht, welcher USB-2- und welcher USB-3-Port zur selben Buchse gehören — sie stehen deshalb als einzelne Ports im Diagramm.`,
              `For this many connectors, ${platformName()} does not report which USB 2 and which USB 3 port belong to the same socket — they are therefore shown as individual ports in the diagram.`,
            )}
          >
            {tr(
              `${topology.connectorsWithoutCompanionData} ohne Companion-Daten`,
              `${topology.connectorsWithoutCompanionData} without companion data`,
            )}
          </Badge>
        )}
        <label
          className="flex items-center gap-1.5 text-xs text-text-secondary"
          title={tr('Auch Konnektoren ohne angestecktes Gerät zeichnen', 'Also draw connectors without a device attached')}
        >
          <input type="checkbox" checked={showEmptyPorts} onChange={(e) => setShowEmptyPorts(e.target.checked)} />
          {tr('Leere Ports zeigen', 'Show empty ports')}
        </label>
      </div>
    </div>
  );
}
