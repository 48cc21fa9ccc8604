import { RotateCcw } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { cx } from '../../widgets/cx';
import { categoryLabel } from '../../widgets/format';
import { Button, SearchField } from '../../widgets/widgets';
import { filterIsSet, RANGE_IDS, RANGE_PRESETS, START_FILTER, type HistoryFilter } from './model';

/** The recorded devices' search, "disconnected only", range and category choices. */
export function HistoryFilterBar({
  filter,
  onChange,
  warning,
  categories,
}: {
  filter: HistoryFilter;
  onChange: (next: Partial<HistoryFilter>) => void;
  warning: string | null;
  categories: string[];
}) {
  const presets = RANGE_PRESETS();
  const pressed = (on: boolean) =>
    cx(
      'h-7 rounded-sm border px-2 text-xs',
      on ? 'border-primary bg-primary text-bg' : 'border-border text-text-secondary hover:text-text-primary',
    );
  return (
    <div className="mb-4 flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-3">
        <div className="w-72 max-w-full">
          <SearchField
            label={tr('Chronik durchsuchen', 'Search history')}
            placeholder={tr('Name, VID:PID, Seriennummer …', 'Name, VID:PID, serial number …')}
            value={filter.query}
            onValueChange={(query) => onChange({ query })}
          />
        </div>
        <label
          className="flex items-center gap-1.5 text-xs"
          title={tr('Blendet alle Geräte aus, die gerade angeschlossen sind', 'Hides all devices that are currently connected')}
        >
          <input
            type="checkbox"
            checked={filter.onlyDisconnected}
            onChange={(e) => onChange({ onlyDisconnected: e.target.checked })}
          />
          {tr('nur getrennte', 'disconnected only')}
        </label>
        {filterIsSet(filter) && (
          <Button
            variant="ghost"
            size="sm"
            title={tr(
              'Hebt Suche, Zeitraum, Kategorien und „nur getrennte“ auf',
              'Clears search, range, categories and "disconnected only"',
            )}
            onClick={() => onChange(START_FILTER)}
          >
            <RotateCcw size={14} aria-hidden="true" />
            {tr('Zurücksetzen', 'Reset')}
          </Button>
        )}
      </div>
      <div role="group" aria-label={tr('Zeitraum', 'Range')} className="flex flex-wrap items-center gap-1.5 text-xs">
        <span className="mr-1 text-text-secondary">{tr('Zeitraum', 'Range')}</span>
        {RANGE_IDS.map((id) => (
          <button
            key={id}
            type="button"
            aria-pressed={filter.range === id}
            title={presets[id].tooltip}
            className={pressed(filter.range === id)}
            onClick={() => onChange({ range: id })}
          >
            {presets[id].label}
          </button>
        ))}
        {filter.range === 'custom' && (
          <>
            <span className="ml-2 text-text-secondary">{tr('von', 'from')}</span>
            <input
              type="date"
              aria-label={tr('von', 'from')}
              value={filter.customFrom}
              max={filter.customTo || undefined}
              title={tr(
                'Erster Tag des Zeitraums, ab 0:00 Uhr; leer = seit Beginn der Chronik',
                'First day of the range, from 00:00; empty = since the start of the history',
              )}
              onChange={(e) => onChange({ customFrom: e.target.value })}
              className="h-7 rounded-sm border border-border bg-bg px-1.5"
            />
            <span className="text-text-secondary">{tr('bis', 'to')}</span>
            <input
              type="date"
              aria-label={tr('bis', 'to')}
              value={filter.customTo}
              min={filter.customFrom || undefined}
              title={tr(
                'Letzter Tag des Zeitraums, bis 24:00 Uhr; leer = bis jetzt',
                'Last day of the range, until 24:00; empty = until now',
              )}
              onChange={(e) => onChange({ customTo: e.target.value })}
              className="h-7 rounded-sm border border-border bg-bg px-1.5"
            />
          </>
        )}
      </div>
      {warning !== null && (
        <p role="status" className="text-xs text-warning">
          {warning}
        </p>
      )}
      {categories.length > 1 && (
        <div role="group" aria-label={tr('Kategoriefilter', 'Category filter')} className="flex flex-wrap gap-1.5">
          {categories.map((c) => {
            const on = filter.categories.includes(c);
            return (
              <button
                key={c}
                type="button"
                aria-pressed={on}
                title={tr(
                  'Kategorie ein- und ausschalten; mehrere gleichzeitig möglich',
                  'Toggle a category; several can be active at once',
                )}
                className={pressed(on)}
                onClick={() =>
                  onChange({ categories: on ? filter.categories.filter((x) => x !== c) : [...filter.categories, c] })
                }
              >
                {categoryLabel(c)}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
