import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Columns3, Gauge } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { Button, EmptyState, SearchField, Skeleton, ViewHeader } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { useDevicesStore } from './devicesStore';
import { DeviceTable } from './DeviceTable';
import { STANDARD_SET, categoryChips, columnSetLabel, deviceColumns, filterDeviceRows, serializeColumnSets } from './model';
import { categoryLabel } from '../../widgets/format';
import { ActionFeedback } from './manage/DeviceMenu';
import { useDeviceActionsStore } from './manage/actionsStore';
import { useNotifyStore } from '../../stores/notifyStore';
import { RESET_TOOLTIP } from './texts';
import { BenchmarkPanel } from './benchmark/BenchmarkPanel';
import { ComparePanel } from './compare/ComparePanel';
import { cx } from '../../widgets/cx';

const SEARCH_DEBOUNCE_MS = 150;

// The stored column-set text last adopted into the devices store, for the page's life:
// a new visit of the view must not reset a column choice that was only ticked.
let adoptedColumnSets: string | null | undefined;

export function resetColumnSetAdoptionForTests(): void {
  adoptedColumnSets = undefined;
}

function useColumnSetPersistence() {
  const loaded = useNotifyStore((s) => s.loaded);
  const stored = useNotifyStore((s) => s.settings?.columnSets ?? null);
  const columnSets = useDevicesStore((s) => s.columnSets);
  const [adopted, setAdopted] = useState(adoptedColumnSets !== undefined);

  useEffect(() => {
    if (!useNotifyStore.getState().loaded) void useNotifyStore.getState().load();
  }, []);

  useEffect(() => {
    if (!loaded) return;
    if (adoptedColumnSets !== stored) {
      useDevicesStore.getState().loadColumnSets(stored);
      adoptedColumnSets = stored;
    }
    setAdopted(true);
  }, [loaded, stored]);

  useEffect(() => {
    if (!adopted) return;
    const text = serializeColumnSets(columnSets);
    if (text !== useNotifyStore.getState().settings?.columnSets) {
      adoptedColumnSets = text;
      void useNotifyStore.getState().saveColumnSets(text);
    }
  }, [adopted, columnSets]);
}

export function DevicesView() {
  const seq = useAppStore((s) => s.snapshot?.seq ?? 0);
  const rows = useDevicesStore((s) => s.rows);
  const loadState = useDevicesStore((s) => s.loadState);
  const error = useDevicesStore((s) => s.error);
  const query = useDevicesStore((s) => s.query);
  const categories = useDevicesStore((s) => s.categories);
  const status = useDevicesStore((s) => s.status);
  const showHubs = useDevicesStore((s) => s.showHubs);
  const compareWith = useDevicesStore((s) => s.compareWith);
  const [benchmarkOpen, setBenchmarkOpen] = useState(false);
  const [compareOpen, setCompareOpen] = useState(false);
  const [shownCount, setShownCount] = useState(0);
  const [resetToken, setResetToken] = useState(0);

  // Asked before the first paint, so the rows are on their way while the skeleton is drawn.
  useLayoutEffect(() => {
    void useDevicesStore.getState().load(seq);
    void useDeviceActionsStore.getState().loadMeta();
  }, [seq]);
  useColumnSetPersistence();

  const filtered = useMemo(
    () => filterDeviceRows(rows, { query, categories, status, showHubs }),
    [rows, query, categories, status, showHubs],
  );
  const chips = useMemo(() => categoryChips(rows), [rows]);
  const comparedRows = useMemo(
    () => compareWith.flatMap((id) => rows.filter((r) => r.device.stableId === id).slice(0, 1)),
    [compareWith, rows],
  );
  const storeFiltersActive = query.trim() !== '' || status !== 'all' || categories.length > 0;

  const resetAll = () => {
    useDevicesStore.getState().clearFilters();
    setResetToken((t) => t + 1);
  };

  const description =
    loadState === 'ready'
      ? tr(`${shownCount} von ${rows.length} Geräten`, `${shownCount} of ${rows.length} devices`) +
        (showHubs ? '' : tr(' (Hubs ausgeblendet)', ' (hubs hidden)'))
      : tr('Geräte werden geladen …', 'Loading devices …');

  return (
    <section data-view="devices" aria-label={tr('Geräte', 'Devices')}>
      <ViewHeader
        title={tr('Geräte', 'Devices')}
        description={description}
        actions={
          <>
            <Button
              variant="ghost"
              size="sm"
              aria-pressed={benchmarkOpen}
              className={benchmarkOpen ? 'text-primary' : undefined}
              title={tr(
                'Misst Lese- und Schreibrate eines ausgewählten Datenträgers',
                'Measures the read and write rate of a selected storage device',
              )}
              onClick={() => setBenchmarkOpen((o) => !o)}
            >
              <Gauge size={14} aria-hidden="true" />
              Benchmark
            </Button>
            <ExportButton kind="deviceList" />
          </>
        }
      />
      {benchmarkOpen && <BenchmarkPanel />}
      <DeviceFilterBar chips={chips} showReset={storeFiltersActive} onReset={resetAll} />
      {compareWith.length > 0 && (
        <CompareBar
          count={compareWith.length}
          onCompare={() => setCompareOpen(true)}
          onClear={() => {
            useDevicesStore.getState().clearCompare();
            setCompareOpen(false);
          }}
        />
      )}
      {compareOpen && comparedRows.length >= 2 && comparedRows.length <= 4 && (
        <ComparePanel
          rows={comparedRows}
          onRemove={(id) => useDevicesStore.getState().toggleCompare(id)}
          onClose={() => setCompareOpen(false)}
        />
      )}
      <ActionFeedback primary />
      {loadState === 'loading' && rows.length === 0 ? (
        <Skeleton className="h-8" rows={6} />
      ) : loadState === 'error' ? (
        <EmptyState
          tone="error"
          title={tr('Die Geräteliste konnte nicht geladen werden', 'The device list could not be loaded')}
          description={error ?? tr('Unbekannter Fehler.', 'Unknown error.')}
        />
      ) : (
        <DeviceTable
          rows={filtered}
          anyFilter={storeFiltersActive}
          resetToken={resetToken}
          onReset={resetAll}
          onShownCount={setShownCount}
        />
      )}
    </section>
  );
}

function CompareBar({ count, onCompare, onClear }: { count: number; onCompare: () => void; onClear: () => void }) {
  return (
    <div className="mb-3 flex flex-wrap items-center gap-3 rounded-md border border-primary/40 bg-primary/5 px-3 py-2 text-xs">
      <span>
        {tr(`${count} von höchstens 4 Geräten zum Vergleich gewählt`, `${count} of at most 4 devices selected for comparison`)}
      </span>
      <Button
        size="sm"
        disabled={count < 2 || count > 4}
        title={tr(
          'Stellt Deskriptoren und Eigenschaften der gewählten Geräte nebeneinander',
          'Shows descriptors and properties of the selected devices side by side',
        )}
        onClick={onCompare}
      >
        {tr('Vergleichen', 'Compare')}
      </Button>
      <Button
        size="sm"
        variant="ghost"
        title={tr('Leert die Auswahl; die Geräte bleiben in der Tabelle', 'Clears the selection; the devices stay in the table')}
        onClick={onClear}
      >
        {tr('Auswahl aufheben', 'Clear selection')}
      </Button>
    </div>
  );
}

function DeviceFilterBar({ chips, showReset, onReset }: { chips: string[]; showReset: boolean; onReset: () => void }) {
  const query = useDevicesStore((s) => s.query);
  const status = useDevicesStore((s) => s.status);
  const showHubs = useDevicesStore((s) => s.showHubs);
  const categories = useDevicesStore((s) => s.categories);
  const [text, setText] = useState(query);
  const [columnsOpen, setColumnsOpen] = useState(false);
  const firstRun = useRef(true);

  // A reset from elsewhere empties the field.
  useEffect(() => {
    if (query === '') setText('');
  }, [query]);

  useEffect(() => {
    if (firstRun.current) {
      firstRun.current = false;
      return;
    }
    const timer = window.setTimeout(() => useDevicesStore.getState().setQuery(text), SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [text]);

  const statusButtons: Array<{ id: 'all' | 'connected' | 'problem'; label: string; hint: string }> = [
    { id: 'all', label: tr('Alle', 'All'), hint: tr('Keine Einschränkung nach Zustand', 'No restriction by state') },
    {
      id: 'connected',
      label: tr('Ohne Befund', 'No findings'),
      hint: tr('Nur Geräte ohne Fehlerzustand', 'Only devices without an error state'),
    },
    {
      id: 'problem',
      label: tr('Mit Problem', 'With problem'),
      hint: tr('Nur Geräte mit Fehlerzustand', 'Only devices with an error state'),
    },
  ];

  const searchPlaceholder = tr('Name, Hersteller, VID:PID, Seriennummer …', 'Name, vendor, VID:PID, serial number …');

  return (
    <div className="mb-3 flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-3">
        {/* At least 260 px, and never narrower than its placeholder: the hidden copy of the
            placeholder (with the room of the field's frame, border and icon) sets the least width. */}
        <div className="grid min-w-max flex-1">
          <div className="min-w-0 [grid-area:1/1]">
            <SearchField
              value={text}
              onValueChange={setText}
              label={tr('Geräte filtern', 'Filter devices')}
              placeholder={searchPlaceholder}
            />
          </div>
          <span
            aria-hidden="true"
            className="invisible h-0 min-w-[260px] overflow-hidden whitespace-pre pl-[42px] text-sm [grid-area:1/1]"
          >
            {searchPlaceholder}
          </span>
        </div>
        <div role="group" aria-label={tr('Statusfilter', 'Status filter')} className="flex gap-1">
          {statusButtons.map((b) => (
            <Button
              key={b.id}
              size="sm"
              variant="ghost"
              aria-pressed={status === b.id}
              title={b.hint}
              className={status === b.id ? 'border-primary text-primary' : undefined}
              onClick={() => useDevicesStore.getState().setStatus(b.id)}
            >
              {b.label}
            </Button>
          ))}
        </div>
        <label
          className="flex items-center gap-1.5 text-xs text-text-secondary"
          title={tr(
            'Hubs als eigene Zeilen; ihre angeschlossenen Geräte bleiben sichtbar',
            'Hubs as rows of their own; their connected devices stay visible',
          )}
        >
          <input type="checkbox" checked={showHubs} onChange={(e) => useDevicesStore.getState().setShowHubs(e.target.checked)} />
          {tr('Hubs anzeigen', 'Show hubs')}
        </label>
        {showReset && (
          <Button size="sm" variant="ghost" title={RESET_TOOLTIP()} onClick={onReset}>
            {tr('Zurücksetzen', 'Reset')}
          </Button>
        )}
        <div className="relative ml-auto">
          <Button
            size="sm"
            variant="ghost"
            aria-expanded={columnsOpen}
            title={tr('Wählt, welche Spalten die Tabelle zeigt', 'Chooses which columns the table shows')}
            onClick={() => setColumnsOpen((o) => !o)}
          >
            <Columns3 size={14} aria-hidden="true" />
            {tr('Spalten', 'Columns')}
          </Button>
          {columnsOpen && <ColumnPopover />}
        </div>
      </div>
      {chips.length >= 2 && (
        <div role="group" aria-label={tr('Kategoriefilter', 'Category filter')} className="flex flex-wrap gap-1.5">
          {chips.map((word) => {
            const on = categories.includes(word);
            return (
              <button
                key={word}
                type="button"
                aria-pressed={on}
                title={tr(
                  'Kategorie ein- und ausschalten; mehrere gleichzeitig möglich',
                  'Toggle category; several can be active at once',
                )}
                onClick={() => useDevicesStore.getState().toggleCategory(word)}
                className={cx(
                  'rounded-full border px-2.5 py-0.5 text-xs',
                  on
                    ? 'border-primary bg-primary/15 text-primary'
                    : 'border-border text-text-secondary hover:border-border-strong',
                )}
              >
                {categoryLabel(word)}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

function ColumnPopover() {
  const visible = useDevicesStore((s) => s.visibleColumns);
  const columnSets = useDevicesStore((s) => s.columnSets);
  const [name, setName] = useState('');
  const columns = useMemo(() => deviceColumns(), []);
  const activeLabel = columnSetLabel(columnSets.active);

  return (
    <div
      role="group"
      aria-label={tr('Spaltenauswahl', 'Column selection')}
      className="absolute right-0 z-30 mt-1 flex w-[224px] flex-col gap-1 rounded-md border border-border bg-surface-elevated p-3 text-xs shadow-2"
    >
      {columns.map((c) => (
        <label key={c.id} className="flex items-center gap-2">
          <input
            type="checkbox"
            checked={visible.includes(c.id)}
            onChange={(e) => {
              const current = useDevicesStore.getState().visibleColumns;
              useDevicesStore
                .getState()
                .setVisibleColumns(e.target.checked ? [...current, c.id] : current.filter((id) => id !== c.id));
            }}
          />
          {c.header()}
        </label>
      ))}
      <div className="mt-2 border-t border-border pt-2 font-semibold">{tr('Spaltensätze', 'Column sets')}</div>
      <select
        aria-label={tr('Spaltensatz', 'Column set')}
        title={tr('Wechselt zu einer gespeicherten Spaltenzusammenstellung', 'Switches to a saved column layout')}
        value={columnSets.active}
        onChange={(e) => useDevicesStore.getState().activateSet(e.target.value)}
        className="h-7 rounded-sm border border-border bg-bg px-1"
      >
        {columnSets.sets.map((s) => (
          <option key={s.name} value={s.name}>
            {columnSetLabel(s.name)}
          </option>
        ))}
      </select>
      <div className="flex gap-1">
        <input
          type="text"
          aria-label={tr('Name des Spaltensatzes', 'Column set name')}
          title={tr('Unter diesem Namen wird die aktuelle Auswahl abgelegt', 'The current selection is stored under this name')}
          placeholder={tr('Neuer Satz …', 'New set …')}
          value={name}
          onChange={(e) => setName(e.target.value)}
          className="h-7 min-w-0 flex-1 rounded-sm border border-border bg-bg px-1.5"
        />
        <Button
          size="sm"
          variant="ghost"
          disabled={name.trim() === ''}
          title={tr(
            'Legt die aktuell sichtbaren Spalten unter dem eingetragenen Namen ab',
            'Stores the currently visible columns under the entered name',
          )}
          onClick={() => {
            useDevicesStore.getState().saveCurrentAsSet(name);
            setName('');
          }}
        >
          {tr('Speichern', 'Save')}
        </Button>
      </div>
      {columnSets.active !== STANDARD_SET ? (
        <button
          type="button"
          className="self-start text-primary underline"
          title={tr(
            'Entfernt diesen Satz; die Spaltenauswahl selbst bleibt stehen',
            'Removes this set; the column selection itself stays',
          )}
          onClick={() => useDevicesStore.getState().deleteSet(columnSets.active)}
        >
          {tr(`„${activeLabel}“ löschen`, `Delete "${activeLabel}"`)}
        </button>
      ) : (
        <p className="text-[11px] text-muted">
          {tr(
            'Der Standardsatz bleibt — er ist der Weg zurück zu einer brauchbaren Tabelle.',
            'The default set stays — it is the way back to a usable table.',
          )}
        </p>
      )}
    </div>
  );
}
