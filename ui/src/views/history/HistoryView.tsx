import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { ArrowRightLeft, ChevronDown, ChevronRight, Clock, LoaderCircle, RotateCcw, Trash } from 'lucide-react';
import { connectionLost } from '../../ipc/ipc';
import { tr } from '../../shell/i18n';
import { NOT_ON_MACOS } from '../../shell/platform';
import { flattenDevices } from '../../shell/devices';
import { useAppStore } from '../../stores/appStore';
import { ModalDialog } from '../../widgets/dialog';
import { categoryLabel, speedRate } from '../../widgets/format';
import { Badge, Button, Card, DeleteDialogActions, EmptyState, IconButton, SearchField, ViewHeader } from '../../widgets/widgets';
import { observeWidth } from '../../widgets/chartTheme';
import { useGrowingCount } from '../../widgets/progressive';
import { ConnectionTimeline } from './ConnectionTimeline';
import { useHistoryStore, type SessionsEntry } from './historyStore';
import {
  categoryChoices,
  connectedTime,
  connectionOverlaps,
  filterDevices,
  filterIsSet,
  filterRange,
  formatDateTime,
  formatDuration,
  historyDeviceName,
  identityLabel,
  isoUtc,
  nameTooltip,
  portChangeText,
  RANGE_IDS,
  RANGE_PRESETS,
  START_FILTER,
  type HistoryFilter,
} from './model';
import { buildLanes, timeWindow } from './timelineModel';
import { cx } from '../../widgets/cx';
import type { ObservationRow, RecordedDeviceRow } from '../../shell/wire.gen';

const REM = 16;
const REFRESH_AGAIN_MS = 600;

function DateTimeCell({ ms }: { ms: number }) {
  return (
    <time dateTime={isoUtc(ms)} title={isoUtc(ms)} className="whitespace-nowrap">
      {formatDateTime(ms)}
    </time>
  );
}

function PortCell({ chain, controllerId }: { chain: string | null; controllerId: string | null }) {
  if (chain === null || chain === '') {
    return (
      <span className="text-muted" title={tr('Zu diesem Gerät ist kein Port gespeichert', 'No port is stored for this device')}>
        —
      </span>
    );
  }
  return (
    <span className="font-mono" title={`Controller ${controllerId ?? ''}`}>
      Port {chain}
    </span>
  );
}

/** Rows added to a long table per frame: a year of history for many devices never holds up the page. */
const ROWS_PER_FRAME = 20;

/** The widths from which more columns appear (of the device table and of the connections). */
const COLUMN_STEPS = [36, 42, 48, 56, 64].map((rem) => rem * REM);

/** The largest of the column steps that fits into `width`, 0 below the smallest. */
const columnStep = (width: number) => COLUMN_STEPS.filter((step) => step <= width).at(-1) ?? 0;

/**
 * The card's content width, for the columns that appear only from a width on, taken down to the
 * column step it reaches: a change that crosses no step (a scroll bar appearing as the list
 * grows) draws nothing anew. It comes with the layout of the card's first frame; a step other
 * than the default draws the card anew before that frame is painted.
 */
function useWidth(): [React.RefObject<HTMLDivElement>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(() => columnStep(1024));
  useEffect(() => {
    if (!ref.current) return;
    return observeWidth(ref.current, (w) => flushSync(() => setWidth(columnStep(w))), { now: true });
  }, []);
  return [ref, width];
}

function DeviceSessionsTable({ entry, width, nowMs }: { entry: SessionsEntry; width: number; nowMs: number }) {
  if (entry.error !== null) {
    return (
      <p role="alert" className="text-xs text-error">
        {tr('Die Verbindungen ließen sich nicht lesen', 'The connections could not be read')}: {entry.error}
      </p>
    );
  }
  if (entry.rows === null || entry.rows.length === 0) {
    return (
      <p className="text-xs text-text-secondary">
        {entry.loading
          ? tr('Lese Verbindungen …', 'Reading connections …')
          : tr('Zu diesem Gerät ist keine Verbindung gespeichert.', 'No connection is stored for this device.')}
      </p>
    );
  }
  const showSpeed = width >= 36 * REM;
  return (
    <table className="w-full text-xs">
      <thead className="text-left text-text-secondary">
        <tr>
          <th className="py-1 pr-3 font-medium">{tr('Beginn', 'Start')}</th>
          <th className="py-1 pr-3 font-medium">{tr('Ende', 'End')}</th>
          <th className="py-1 pr-3 font-medium">{tr('Dauer', 'Duration')}</th>
          <th className="py-1 pr-3 font-medium">Port</th>
          {showSpeed && <th className="py-1 pr-3 font-medium">{tr('Geschwindigkeit', 'Speed')}</th>}
        </tr>
      </thead>
      <tbody>
        {entry.rows.map((row: ObservationRow) => (
          <tr key={row.observationId} className="border-t border-border">
            <td className="py-1 pr-3">
              <DateTimeCell ms={row.connectedAtMs} />
            </td>
            <td className="py-1 pr-3">
              {row.disconnectedAtMs === null ? (
                <span
                  className="text-dev-connected"
                  title={tr('Das Gerät ist noch angeschlossen', 'The device is still connected')}
                >
                  {tr('läuft', 'running')}
                </span>
              ) : (
                <DateTimeCell ms={row.disconnectedAtMs} />
              )}
            </td>
            <td className="py-1 pr-3">{formatDuration(Math.max(0, (row.disconnectedAtMs ?? nowMs) - row.connectedAtMs))}</td>
            <td className="py-1 pr-3">
              <span className="inline-flex items-center gap-1">
                <PortCell chain={row.portChain} controllerId={row.controllerId} />
                {row.portChanged && (
                  <span role="img" className="text-warning" title={portChangeText(row)} aria-label={portChangeText(row)}>
                    <ArrowRightLeft size={12} aria-hidden="true" />
                  </span>
                )}
              </span>
            </td>
            {showSpeed && (
              <td className="py-1 pr-3">
                {row.speed === null ? (
                  <span
                    className="text-muted"
                    title={tr('Die Geschwindigkeit wurde nicht gespeichert', 'The speed was not stored')}
                  >
                    —
                  </span>
                ) : (
                  speedRate(row.speed)
                )}
              </td>
            )}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

interface Columns {
  category: boolean;
  firstSeen: boolean;
  connections: boolean;
  lastPort: boolean;
  identity: boolean;
}

/**
 * The recorded-devices table's column widths, taken from its first rows as the browser lays
 * them out and then kept (as shares of the table's width): the rows added afterwards, a slice
 * per frame, are laid out on their own instead of every column of a table of hundreds of
 * rows being sized again with each slice. The widths are read when the size observer reports
 * the header row, right after a frame's own layout (never in a layout forced while the view is
 * drawn); measured anew when the set of columns changes, and taken once the table is laid out
 * when it is hidden at first.
 */
function useKeptColumnWidths(tableRef: React.RefObject<HTMLTableElement>, columnsKey: string, rowCount: number): number[] | null {
  const [kept, setKept] = useState<{ key: string; shares: number[] } | null>(null);
  const current = kept !== null && kept.key === columnsKey ? kept.shares : null;
  const hasRows = rowCount > 0;
  useEffect(() => {
    if (current !== null || !hasRows) return;
    const header = tableRef.current?.querySelector('thead tr');
    if (!header) return;
    const measure = () => {
      const widths = Array.from(header.querySelectorAll('th'), (cell) => cell.getBoundingClientRect().width);
      const total = widths.reduce((sum, w) => sum + w, 0);
      // not laid out (hidden, or no layout at all): the table keeps sizing itself
      if (!(total > 0)) return;
      setKept({ key: columnsKey, shares: widths.map((w) => (100 * w) / total) });
    };
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(header);
    return () => observer.disconnect();
  }, [current, hasRows, tableRef, columnsKey]);
  return current;
}

interface TableHeader {
  key: string;
  label: ReactNode;
  className: string;
  style?: React.CSSProperties;
}

/** The header cells of the shown columns, left to right. */
function tableHeaders(columns: Columns): TableHeader[] {
  const cell = 'py-1.5 pr-3 font-medium';
  const all: Array<TableHeader | false> = [
    { key: 'name', label: 'Name', className: cell, style: { width: '30%' } },
    columns.category && { key: 'category', label: tr('Kategorie', 'Category'), className: cell },
    { key: 'lastSeen', label: tr('Zuletzt gesehen', 'Last seen'), className: cell },
    columns.firstSeen && { key: 'firstSeen', label: tr('Zuerst gesehen', 'First seen'), className: cell },
    columns.connections && { key: 'connections', label: tr('Verbindungen', 'Connections'), className: cell },
    { key: 'connectedTime', label: tr('Σ Verweildauer', 'Σ Connected time'), className: cell },
    columns.lastPort && { key: 'lastPort', label: tr('Zuletzt an Port', 'Last port'), className: cell },
    columns.identity && { key: 'identity', label: tr('Identität', 'Identity'), className: cell },
    { key: 'actions', label: <span className="sr-only">{tr('Aktionen', 'Actions')}</span>, className: 'w-10 py-1.5' },
  ];
  return all.filter((header): header is TableHeader => header !== false);
}

function columnsFor(width: number): Columns {
  return {
    category: width >= 48 * REM,
    firstSeen: width >= 64 * REM,
    connections: width >= 36 * REM,
    lastPort: width >= 42 * REM,
    identity: width >= 56 * REM,
  };
}

function RecordedDeviceTableRow({
  row,
  columns,
  entry,
  width,
  nowMs,
  onToggle,
  onForget,
}: {
  row: RecordedDeviceRow;
  columns: Columns;
  entry: SessionsEntry | undefined;
  width: number;
  nowMs: number;
  onToggle: () => void;
  onForget: () => void;
}) {
  const name = historyDeviceName(row);
  const open = entry !== undefined;
  const identity = identityLabel(row.identityConfidence);
  const span = 4 + Object.values(columns).filter(Boolean).length;
  const connected = row.openSinceMs !== null;
  return (
    <>
      <tr
        id={`chronik-${row.deviceId}`}
        className="cursor-pointer border-t border-border hover:bg-surface-elevated"
        onClick={onToggle}
      >
        <td className="py-1.5 pr-3" style={{ width: '30%' }}>
          <span className="flex min-w-0 items-center gap-1">
            <button
              type="button"
              aria-expanded={open}
              aria-label={tr(`Verbindungen von ${name}`, `Connections of ${name}`)}
              title={
                open
                  ? tr('Blendet die Verbindungen aus', 'Hides the connections')
                  : tr('Zeigt jede einzelne Verbindung dieses Geräts', 'Shows every single connection of this device')
              }
              className="inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-sm text-text-secondary hover:text-text-primary"
              onClick={(e) => {
                e.stopPropagation();
                onToggle();
              }}
            >
              {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
            </button>
            <span
              className="max-w-[32ch] truncate font-medium"
              style={{ unicodeBidi: 'isolate' }}
              title={nameTooltip(row)}
              data-testid="history-name"
            >
              {name}
            </span>
            {connected && (
              <Badge
                toneClassName="border-dev-connected/50 text-dev-connected"
                title={tr('Das Gerät ist gerade angeschlossen', 'The device is currently connected')}
              >
                {tr('verbunden', 'connected')}
              </Badge>
            )}
          </span>
        </td>
        {columns.category && <td className="py-1.5 pr-3">{categoryLabel(row.category)}</td>}
        <td className="py-1.5 pr-3">
          <DateTimeCell ms={row.lastSeenMs} />
        </td>
        {columns.firstSeen && (
          <td className="py-1.5 pr-3">
            <DateTimeCell ms={row.firstSeenMs} />
          </td>
        )}
        {columns.connections && (
          <td
            className="py-1.5 pr-3 tabular-nums"
            title={tr(
              'Wie oft das Gerät angesteckt wurde — ein Start von Kalvera zählt nicht',
              'How often the device was plugged in — starting Kalvera does not count',
            )}
          >
            {row.totalConnections}
          </td>
        )}
        <td
          className="py-1.5 pr-3 whitespace-nowrap"
          title={
            connected
              ? tr('Summe aller Verbindungen einschließlich der laufenden', 'Sum of all connections including the running one')
              : tr('Summe aller Verbindungen', 'Sum of all connections')
          }
        >
          {formatDuration(connectedTime(row, nowMs))}
        </td>
        {columns.lastPort && (
          <td className="py-1.5 pr-3">
            <PortCell chain={row.lastPortChain} controllerId={row.lastControllerId} />
          </td>
        )}
        {columns.identity && (
          <td className="py-1.5 pr-3">
            <Badge title={identity.tooltip}>{identity.label}</Badge>
          </td>
        )}
        <td className="py-1.5 text-right" onClick={(e) => e.stopPropagation()}>
          <IconButton
            label={tr(`${name} aus der Historie entfernen`, `Remove ${name} from history`)}
            hint={tr(
              'Aus der Historie entfernen — löscht alles, was zu diesem Gerät gespeichert ist',
              'Remove from history — deletes everything stored for this device',
            )}
            onClick={onForget}
          >
            <Trash size={14} aria-hidden="true" />
          </IconButton>
        </td>
      </tr>
      {open && (
        <tr data-testid={`sessions-${row.deviceId}`}>
          <td colSpan={span} className="bg-bg px-3 py-2">
            <DeviceSessionsTable entry={entry} width={width} nowMs={nowMs} />
          </td>
        </tr>
      )}
    </>
  );
}

function HistoryFilterBar({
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

function ForgetDeviceDialog({
  row,
  busy,
  refusal,
  onCancel,
  onConfirm,
}: {
  row: RecordedDeviceRow;
  busy: boolean;
  refusal: string | null;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const cancel = () => {
    if (!busy) onCancel();
  };
  const name = historyDeviceName(row);
  // the name is isolated, so direction marks in it cannot turn the sentence around it
  const title = tr('{name} aus der Historie entfernen?', 'Remove {name} from history?')
    .split('{name}')
    .flatMap((part, i) => (i === 0 ? [part] : [<bdi key={i}>{name}</bdi>, part]));
  return (
    <ModalDialog
      onClose={cancel}
      overlayClassName="z-40 flex items-center justify-center bg-black/50 p-4"
      aria-labelledby="forget-device-title"
      className="max-h-full w-full max-w-lg overflow-y-auto rounded-lg border border-border bg-surface p-5 shadow-2"
    >
      <h2 id="forget-device-title" className="mb-2 text-base font-semibold break-words">
        {title}
      </h2>
      <p className="mb-3 text-sm text-text-secondary">
        {tr(
          'Gelöscht wird alles, was Kalvera zu diesem Gerät gespeichert hat: seine Verbindungen, Messwerte, Befunde, Benchmark-Ergebnisse, der eigene Name und die Einträge im Ereignisprotokoll. Das lässt sich nicht rückgängig machen. Wird das Gerät später wieder angesteckt, beginnt seine Chronik von vorn.',
          'Everything Kalvera has stored for this device is deleted: its connections, measurements, findings, benchmark results, its custom name and its entries in the event log. This cannot be undone. If the device is plugged in again later, its history starts from scratch.',
        )}
      </p>
      {refusal !== null && (
        <div role="alert" className="mb-3 rounded-md border border-error p-2 text-sm">
          {refusal}
        </div>
      )}
      <DeleteDialogActions
        busy={busy}
        confirmLabel={tr('Aus der Historie entfernen', 'Remove from history')}
        confirmTitle={tr('Löscht die gespeicherten Daten dieses Geräts jetzt', 'Deletes the stored data of this device now')}
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    </ModalDialog>
  );
}

function ImportNote() {
  return (
    <p className="mt-4 text-xs text-muted">
      {tr('Frühere Verbindungen einlesen', 'Import earlier connections')}: {NOT_ON_MACOS()}{' '}
      {tr(
        'macOS führt kein Verzeichnis der Geräte, die vor dem ersten Start von Kalvera angeschlossen waren.',
        'macOS keeps no record of devices that were connected before Kalvera was first started.',
      )}
    </p>
  );
}

/**
 * Whether a row shows anything that moves with "now": a running connection, or its unfolded
 * connections. The others are handed a fixed clock, so a refresh leaves them alone.
 */
const dependsOnNow = (row: RecordedDeviceRow, entry: SessionsEntry | undefined): boolean =>
  row.openSinceMs !== null || entry !== undefined;

/**
 * A table row that draws again only when its own inputs change: while the table grows by a
 * slice per frame, or a row's connections open, the other rows are left alone.
 */
const RecordedRow = memo(function RecordedRow({
  onToggle,
  onForget,
  ...props
}: Omit<Parameters<typeof RecordedDeviceTableRow>[0], 'onToggle' | 'onForget'> & {
  onToggle: (deviceId: string) => void;
  onForget: (row: RecordedDeviceRow) => void;
}) {
  return <RecordedDeviceTableRow {...props} onToggle={() => onToggle(props.row.deviceId)} onForget={() => onForget(props.row)} />;
});

function RecordedDevicesCard({ onForget }: { onForget: (row: RecordedDeviceRow) => void }) {
  const recorded = useHistoryStore((s) => s.recorded);
  const recordedState = useHistoryStore((s) => s.recordedState);
  const recordedError = useHistoryStore((s) => s.recordedError);
  const nowMs = useHistoryStore((s) => s.recordedAtMs);
  const sessions = useHistoryStore((s) => s.sessions);
  const timeline = useHistoryStore((s) => s.timeline);
  const loadRecorded = useHistoryStore((s) => s.loadRecorded);
  const loadSessions = useHistoryStore((s) => s.loadSessions);
  const closeSessions = useHistoryStore((s) => s.closeSessions);
  const loadTimeline = useHistoryStore((s) => s.loadTimeline);
  const seq = useAppStore((s) => s.snapshot?.seq ?? null);
  const snapshot = useAppStore((s) => s.snapshot);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const [filter, setFilter] = useState<HistoryFilter>(START_FILTER);
  const [contentRef, width] = useWidth();

  // Read when shown and on every change of the bus, once more a little later for the writer to catch up.
  useEffect(() => {
    void loadRecorded();
    const timer = window.setTimeout(() => void loadRecorded(), REFRESH_AGAIN_MS);
    return () => window.clearTimeout(timer);
  }, [seq, loadRecorded]);

  const { range, warning } = useMemo(() => filterRange(filter, nowMs), [filter, nowMs]);
  const fromMs = range?.from ?? 0;
  const toMs = range?.to ?? nowMs + 1;
  useEffect(() => {
    if (recordedState === 'ready') void loadTimeline(fromMs, toMs);
  }, [recordedState, fromMs, toMs, loadTimeline]);

  const timelineView = useMemo(
    () => ({ loaded: timeline.loaded, truncated: timeline.truncated, fromMs: timeline.fromMs, sessions: timeline.sessions }),
    [timeline.loaded, timeline.truncated, timeline.fromMs, timeline.sessions],
  );
  const shown = useMemo(
    () => filterDevices(recorded, filter, range, timelineView, nowMs),
    [recorded, filter, range, timelineView, nowMs],
  );
  const categories = useMemo(() => categoryChoices(recorded), [recorded]);
  const connections = useMemo(
    () => (range === null ? timeline.sessions : timeline.sessions.filter((s) => connectionOverlaps(s, range, nowMs))),
    [timeline.sessions, range, nowMs],
  );
  const { lanes, total } = useMemo(() => buildLanes(shown, connections, nowMs), [shown, connections, nowMs]);
  const window_ = useMemo(() => timeWindow(lanes, range, nowMs), [lanes, range, nowMs]);
  // While a newer read of the timeline is under way the chart keeps what it draws: every
  // refresh of the list moves "now" and asks for the timeline again, and drawing the old
  // connections against the new "now" first would build the whole chart twice per refresh.
  const chartInput = useMemo(() => ({ lanes, total, window: window_, nowMs }), [lanes, total, window_, nowMs]);
  const [drawn, setDrawn] = useState(chartInput);
  if (drawn !== chartInput && !(timeline.loading && timeline.loaded)) setDrawn(chartInput);
  const columns = useMemo(() => columnsFor(width), [width]);
  const drawnRows = useGrowingCount(shown.length, ROWS_PER_FRAME);
  const tableRef = useRef<HTMLTableElement>(null);
  const shares = useKeptColumnWidths(tableRef, JSON.stringify(columns), drawnRows);
  const columnStyle = (index: number, style?: React.CSSProperties): React.CSSProperties | undefined =>
    shares === null ? style : { ...style, width: `${shares[index]}%` };
  const headers = tableHeaders(columns);

  const toggle = useCallback(
    (deviceId: string) => {
      if (deviceId in useHistoryStore.getState().sessions) closeSessions(deviceId);
      else void loadSessions(deviceId);
    },
    [closeSessions, loadSessions],
  );
  const forgetRef = useRef(onForget);
  forgetRef.current = onForget;
  const forget = useCallback((row: RecordedDeviceRow) => forgetRef.current(row), []);
  const onLane = (deviceId: string) => {
    if (flattenDevices(snapshot).some((r) => r.device.stableId === deviceId)) {
      selectDevice(deviceId);
      return;
    }
    if (!(deviceId in useHistoryStore.getState().sessions)) void loadSessions(deviceId);
    requestAnimationFrame(() =>
      document.getElementById(`chronik-${deviceId}`)?.scrollIntoView({ block: 'nearest', inline: 'nearest' }),
    );
  };

  let content: ReactNode;
  if (recordedState === 'error') {
    content = (
      <EmptyState
        tone="error"
        title={tr('Die Chronik ließ sich nicht lesen', 'The history could not be read')}
        description={recordedError ?? tr('Unbekannter Fehler.', 'Unknown error.')}
        action={
          connectionLost() !== null ? undefined : (
            <Button
              size="sm"
              title={tr('Liest die Chronik noch einmal aus der Datenbank', 'Reads the history from the database again')}
              onClick={() => void loadRecorded()}
            >
              {tr('Erneut versuchen', 'Try again')}
            </Button>
          )
        }
      />
    );
  } else if (recordedState === 'ready' && recorded.length === 0) {
    content = (
      <EmptyState
        icon={<Clock size={24} aria-hidden="true" />}
        title={tr('Noch nichts aufgezeichnet', 'Nothing recorded yet')}
        description={tr(
          'Die Chronik beginnt mit dem ersten Start: Jedes Gerät, das Kalvera von da an sieht, steht hier mit seinen Verbindungen.',
          'The history starts with the first launch: every device Kalvera sees from then on is listed here with its connections.',
        )}
      />
    );
  } else if (recordedState === 'ready') {
    content = (
      <>
        <HistoryFilterBar
          filter={filter}
          warning={warning}
          categories={categories}
          onChange={(next) => setFilter((f) => ({ ...f, ...next }))}
        />
        {shown.length > 0 && (
          <ConnectionTimeline
            timeline={timeline}
            lanes={drawn.lanes}
            total={drawn.total}
            window={drawn.window}
            nowMs={drawn.nowMs}
            onSelect={onLane}
          />
        )}
        {shown.length === 0 ? (
          <EmptyState
            title={tr('Kein Gerät passt zur Auswahl', 'No device matches the selection')}
            description={tr('Suche und Filter schließen alle Zeilen aus.', 'Search and filters exclude all rows.')}
          />
        ) : (
          <table
            ref={tableRef}
            className={cx('w-full text-sm', shares !== null && 'table-fixed')}
            aria-label={tr('Aufgezeichnete Geräte', 'Recorded devices')}
          >
            <thead className="text-left text-xs text-text-secondary">
              <tr>
                {headers.map((header, index) => (
                  <th key={header.key} className={header.className} style={columnStyle(index, header.style)}>
                    {header.label}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.slice(0, drawnRows).map((row) => (
                <Fragment key={row.deviceId}>
                  <RecordedRow
                    row={row}
                    columns={columns}
                    entry={sessions[row.deviceId]}
                    width={width}
                    nowMs={dependsOnNow(row, sessions[row.deviceId]) ? nowMs : 0}
                    onToggle={toggle}
                    onForget={forget}
                  />
                </Fragment>
              ))}
            </tbody>
          </table>
        )}
      </>
    );
  } else {
    content = (
      <EmptyState
        icon={<LoaderCircle size={24} className="animate-spin" aria-hidden="true" />}
        title={tr('Lese die Chronik …', 'Reading the history …')}
        description={tr(
          'Die aufgezeichneten Geräte werden aus der Datenbank gelesen.',
          'The recorded devices are being read from the database.',
        )}
      />
    );
  }

  const count =
    recordedState === 'ready' && recorded.length > 0
      ? shown.length === recorded.length
        ? tr(`${recorded.length} Geräte`, `${recorded.length} devices`)
        : tr(`${shown.length} von ${recorded.length} Geräten`, `${shown.length} of ${recorded.length} devices`)
      : null;

  return (
    <Card
      title={tr('Aufgezeichnete Geräte', 'Recorded devices')}
      actions={
        count !== null ? (
          <span className="text-xs text-text-secondary" data-testid="history-count">
            {count}
          </span>
        ) : undefined
      }
    >
      <div ref={contentRef}>
        {content}
        <ImportNote />
      </div>
    </Card>
  );
}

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
