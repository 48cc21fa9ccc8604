import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import {
  columnFilteringFeature,
  columnResizingFeature,
  columnSizingFeature,
  columnVisibilityFeature,
  createFilteredRowModel,
  createSortedRowModel,
  rowSortingFeature,
  sortFn_alphanumeric,
  sortFn_text,
  tableFeatures,
  useTable,
} from '@tanstack/react-table';
import { useVirtualizer } from '@tanstack/react-virtual';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { categoryLabel, portText, speedRate } from '../../widgets/format';
import { Badge, DeviceStateDot, EmptyState, Button } from '../../widgets/widgets';
import { useDevicesStore } from './devicesStore';
import { RESET_TOOLTIP } from './texts';
import {
  CATEGORY_EVIDENCE_TEXT,
  columnFilterMatches,
  deviceColumns,
  deviceRowStatus,
  deviceRowStatusTooltip,
  hexCell,
  isInputCategory,
  rowMenuName,
  type ColumnId,
} from './model';
import type { MenuTarget } from './manage/DeviceActionsMenu';
import { DeviceMenuHost } from './manage/DeviceMenu';
import { resolveDeviceName, useDeviceActionsStore } from './manage/actionsStore';
import { cx } from '../../widgets/cx';
import { DeviceTableHeader, type TableColumn, type TableHeader } from './DeviceTableHeader';
import type { FlatDeviceRow } from '../../shell/wire.gen';

const ROW_HEIGHT = 36;
const OVERSCAN = 12;

const features = tableFeatures({
  columnFilteringFeature,
  filteredRowModel: createFilteredRowModel(),
  rowSortingFeature,
  sortedRowModel: createSortedRowModel(),
  sortFns: { alphanumeric: sortFn_alphanumeric, text: sortFn_text },
  columnSizingFeature,
  columnResizingFeature,
  columnVisibilityFeature,
});

const muted = (hint: string) => (
  <span className="text-muted" title={hint}>
    —
  </span>
);

function Cell({ id, row }: { id: ColumnId; row: FlatDeviceRow }) {
  const d = row.device;
  switch (id) {
    case 'status':
      return (
        <span title={deviceRowStatusTooltip(row)} className="inline-flex">
          <DeviceStateDot state={deviceRowStatus(row)} />
        </span>
      );
    case 'name':
      return (
        <span
          className="truncate font-medium text-text-primary [unicode-bidi:isolate]"
          title={`${row.displayName} · ${portText(row.portKey)}`}
        >
          {row.displayName}
        </span>
      );
    case 'vendor':
      return row.vendorName === null ? (
        muted(tr('Weder Gerät noch usb-ids kennen den Hersteller', 'Neither the device nor usb-ids knows the vendor'))
      ) : (
        <span className="truncate [unicode-bidi:isolate]" title={row.vendorName}>
          {row.vendorName}
        </span>
      );
    case 'category':
      return (
        <span className="flex min-w-0 items-center gap-1">
          <span className="truncate" title={CATEGORY_EVIDENCE_TEXT()[row.categoryEvidence]}>
            {categoryLabel(row.category)}
          </span>
          {(row.subCategories ?? []).map((s) => (
            <Badge key={s}>{categoryLabel(s)}</Badge>
          ))}
        </span>
      );
    case 'vid':
      return <span className="font-mono">{hexCell(d.vid)}</span>;
    case 'pid':
      return <span className="font-mono">{hexCell(d.pid)}</span>;
    case 'serial':
      return d.serialNumber === null ? (
        muted(tr('Das Gerät meldet keine Seriennummer', 'The device reports no serial number'))
      ) : (
        <span className="truncate font-mono [unicode-bidi:isolate]" title={d.serialNumber}>
          {d.serialNumber}
        </span>
      );
    case 'speed':
      return <Badge variant="speed">{speedRate(d.speed)}</Badge>;
    case 'capableSpeed':
      return (
        <span title={tr('Abgeleitet aus Deskriptor und Port-Fähigkeit', 'Derived from the descriptor and port capability')}>
          {speedRate(d.capableSpeed ?? 'unknown')}
        </span>
      );
    case 'portPath':
      return <span className="font-mono">{portText(row.portKey)}</span>;
    case 'connector':
      if (row.isTypeC === true) return <Badge toneClassName="border-usb-c/50 text-usb-c">USB-C</Badge>;
      if (row.isTypeC === false) return <span>{tr('Typ-A/B', 'Type-A/B')}</span>;
      return muted(tr('Der Treiber meldet die Steckerart nicht', 'The driver does not report the connector type'));
    case 'controller':
      return (
        <span className="truncate" title={row.controllerName}>
          {row.controllerName}
        </span>
      );
    case 'instanceId':
      return d.instanceId === null ? (
        muted(tr('Gerät ohne PnP-Knoten', 'Device without a PnP node'))
      ) : (
        <span className="truncate font-mono text-[11px]" title={d.instanceId}>
          {d.instanceId}
        </span>
      );
  }
}

interface RowHandlers {
  click: (event: MouseEvent<HTMLDivElement>, row: FlatDeviceRow) => void;
  contextMenu: (event: MouseEvent<HTMLDivElement>, row: FlatDeviceRow) => void;
  key: (event: KeyboardEvent<HTMLDivElement>, index: number, row: FlatDeviceRow) => void;
  focus: (id: string) => void;
}

const DeviceRowView = memo(function DeviceRowView({
  row,
  index,
  top,
  selected,
  compared,
  tabbable,
  gridTemplate,
  columnIds,
  handlers,
}: {
  row: FlatDeviceRow;
  index: number;
  top: number;
  selected: boolean;
  compared: boolean;
  tabbable: boolean;
  gridTemplate: string;
  columnIds: string;
  handlers: { current: RowHandlers };
}) {
  const id = row.device.stableId;
  return (
    <div
      role="row"
      data-row-id={id}
      aria-rowindex={index + 2}
      aria-current={selected ? 'true' : undefined}
      aria-selected={compared ? true : undefined}
      tabIndex={tabbable ? 0 : -1}
      onClick={(e) => handlers.current.click(e, row)}
      onContextMenu={(e) => handlers.current.contextMenu(e, row)}
      onKeyDown={(e) => handlers.current.key(e, index, row)}
      onFocus={() => handlers.current.focus(id)}
      className={cx(
        'absolute left-0 grid w-full cursor-default items-center border-b border-border/60 text-xs text-text-secondary',
        selected
          ? 'border-l-2 border-l-border-strong bg-surface-elevated'
          : compared
            ? 'border-l-2 border-l-primary'
            : 'hover:bg-surface-elevated',
      )}
      style={{ height: ROW_HEIGHT, transform: `translateY(${top}px)`, gridTemplateColumns: gridTemplate }}
    >
      {columnIds === ''
        ? null
        : columnIds.split(' ').map((c) => (
            <div key={c} role="gridcell" className="flex min-w-0 items-center overflow-hidden px-2 whitespace-nowrap">
              <Cell id={c as ColumnId} row={row} />
            </div>
          ))}
    </div>
  );
});

/**
 * How many rows past the ones in sight are kept drawn: none in the table's first frame, which
 * then draws only what it shows; the rows kept ready for scrolling follow in a task after it.
 */
function useOverscanAfterFirstFrame(): number {
  const [overscan, setOverscan] = useState(0);
  useEffect(() => {
    // set in the next frame's callbacks, drawn in a task of its own after that frame is painted
    const frame = requestAnimationFrame(() => setOverscan(OVERSCAN));
    return () => cancelAnimationFrame(frame);
  }, []);
  return overscan;
}

/**
 * The rendered rows of the table. Scrolling re-renders only this part (and of it only
 * the rows that come into view); the table model and the header stay as they are.
 */
const VirtualRows = memo(function VirtualRows({
  modelRows,
  scrollRef,
  headerHeight,
  gridTemplate,
  columnIds,
  openMenu: openMenuRef,
}: {
  modelRows: Array<{ id: string; original: FlatDeviceRow }>;
  scrollRef: { current: HTMLDivElement | null };
  headerHeight: number;
  gridTemplate: string;
  columnIds: string;
  openMenu: { current: (row: FlatDeviceRow, x: number, y: number, el: HTMLElement) => void };
}) {
  const compareWith = useDevicesStore((s) => s.compareWith);
  const selectedId = useAppStore((s) => s.selectedDeviceId);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const overscan = useOverscanAfterFirstFrame();
  const virtualizer = useVirtualizer({
    count: modelRows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan,
    scrollMargin: headerHeight,
    // the body's height is known before it is measured: the first render already has its rows
    initialRect: { width: 0, height: Math.round(window.innerHeight * 0.58) },
    getItemKey: (i) => modelRows[i]?.id ?? i,
  });
  const items = virtualizer.getVirtualItems();

  // Roving focus: one row is in the tab order.
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const pendingFocus = useRef<string | null>(null);
  const rendered = new Set(items.map((i) => modelRows[i.index]?.id));
  const tabbableId =
    focusedId !== null && rendered.has(focusedId)
      ? focusedId
      : selectedId !== null && rendered.has(selectedId)
        ? selectedId
        : (modelRows[items[0]?.index ?? -1]?.id ?? null);

  useEffect(() => {
    const id = pendingFocus.current;
    if (id === null) return;
    const el = scrollRef.current?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(id)}"]`);
    if (el) {
      pendingFocus.current = null;
      el.focus({ preventScroll: true });
    }
  });

  const focusIndex = (index: number) => {
    const row = modelRows[index];
    if (!row) return;
    setFocusedId(row.id);
    pendingFocus.current = row.id;
    const el = scrollRef.current?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(row.id)}"]`);
    virtualizer.scrollToIndex(index, { align: 'auto' });
    if (el) {
      pendingFocus.current = null;
      el.focus({ preventScroll: true });
    }
  };

  const openMenu = (row: FlatDeviceRow, x: number, y: number, el: HTMLElement) => openMenuRef.current(row, x, y, el);
  const openMenuAtRow = (row: FlatDeviceRow, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    openMenu(row, r.left + 24, r.bottom, el);
  };

  const onRowKey = (event: KeyboardEvent<HTMLDivElement>, index: number, row: FlatDeviceRow) => {
    const id = row.device.stableId;
    const mod = event.ctrlKey || event.metaKey;
    switch (event.key) {
      case 'Enter':
        if (mod) useDevicesStore.getState().toggleCompare(id);
        else selectDevice(id);
        break;
      case 'ArrowDown':
        focusIndex(Math.min(index + 1, modelRows.length - 1));
        break;
      case 'ArrowUp':
        focusIndex(Math.max(index - 1, 0));
        break;
      case 'Home':
        focusIndex(0);
        break;
      case 'End':
        focusIndex(modelRows.length - 1);
        break;
      case 'ContextMenu':
        openMenuAtRow(row, event.currentTarget);
        break;
      case 'F10':
        if (!event.shiftKey) return;
        openMenuAtRow(row, event.currentTarget);
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const onRowClick = (event: MouseEvent<HTMLDivElement>, row: FlatDeviceRow) => {
    setFocusedId(row.device.stableId);
    if (event.ctrlKey || event.metaKey) useDevicesStore.getState().toggleCompare(row.device.stableId);
    else selectDevice(row.device.stableId);
  };

  const onRowContextMenu = (event: MouseEvent<HTMLDivElement>, row: FlatDeviceRow) => {
    event.preventDefault();
    if (event.clientX === 0 && event.clientY === 0) openMenuAtRow(row, event.currentTarget);
    else openMenu(row, event.clientX, event.clientY, event.currentTarget);
  };

  const handlers = useRef<RowHandlers>({ click: onRowClick, contextMenu: onRowContextMenu, key: onRowKey, focus: setFocusedId });
  handlers.current = { click: onRowClick, contextMenu: onRowContextMenu, key: onRowKey, focus: setFocusedId };

  return (
    <div role="rowgroup" style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
      {items.map((item) => {
        const modelRow = modelRows[item.index];
        if (!modelRow) return null;
        const id = modelRow.id;
        return (
          <DeviceRowView
            key={id}
            row={modelRow.original}
            index={item.index}
            top={item.start - headerHeight}
            selected={id === selectedId}
            compared={compareWith.includes(id)}
            tabbable={id === tabbableId}
            gridTemplate={gridTemplate}
            columnIds={columnIds}
            handlers={handlers}
          />
        );
      })}
    </div>
  );
});

/**
 * The header row's height, which places the rows under it in the scrolled body. It is taken
 * from the size observer with each frame's own layout, never read in a layout forced while the
 * table is drawn; until the first frame is laid out, a header of a line of sort buttons over a
 * line of filter fields is assumed.
 */
const HEADER_HEIGHT = 57;

function useHeaderHeight(headerRef: { current: HTMLDivElement | null }): number {
  const [height, setHeight] = useState(HEADER_HEIGHT);
  useEffect(() => {
    const el = headerRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    // inside the observer's callback the layout is current: reading the height costs nothing
    const observer = new ResizeObserver(() => {
      if (el.offsetHeight > 0) setHeight(el.offsetHeight);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [headerRef]);
  return height;
}

/** What the table shows without a row: the filters hide every device, or there is none. */
function NoRowsMessage({ filtered, onReset }: { filtered: boolean; onReset: () => void }) {
  return (
    <div className="p-3">
      {filtered ? (
        <EmptyState
          title={tr('Kein Gerät passt zu den Filtern', 'No device matches the filters')}
          description={tr(
            'Die Filter schließen alle Zeilen aus. Zurücksetzen zeigt wieder alles.',
            'The filters exclude every row. Resetting shows everything again.',
          )}
          action={
            <Button size="sm" title={RESET_TOOLTIP()} onClick={onReset}>
              {tr('Filter zurücksetzen', 'Reset filters')}
            </Button>
          }
        />
      ) : (
        <EmptyState
          title={tr('Kein Gerät am Bus', 'No device on the bus')}
          description={tr(
            'Es ist derzeit kein USB-Gerät angeschlossen — oder die Hubs sind ausgeblendet.',
            'No USB device is currently connected — or the hubs are hidden.',
          )}
        />
      )}
    </div>
  );
}

interface DeviceTableApi {
  getRowModel(): { rows: Array<{ id: string; original: FlatDeviceRow }> };
  getVisibleLeafColumns(): TableColumn[];
  getFlatHeaders(): TableHeader[];
  state?: { columnFilters?: Array<{ id: string; value: unknown }> };
  resetColumnFilters(toInitial?: boolean): void;
}

export function DeviceTable({
  rows,
  anyFilter,
  resetToken,
  onReset,
  onShownCount,
}: {
  rows: FlatDeviceRow[];
  anyFilter: boolean;
  resetToken: number;
  onReset: () => void;
  onShownCount: (n: number) => void;
}) {
  const visibleColumns = useDevicesStore((s) => s.visibleColumns);
  const meta = useDeviceActionsStore((s) => s.meta);

  const metas = useMemo(() => deviceColumns(), []);
  const columns = useMemo(
    () =>
      metas.map((m) => ({
        id: m.id,
        accessorFn: (row: FlatDeviceRow) => m.value(row),
        header: m.header(),
        size: m.width,
        minSize: m.minWidth,
        sortFn: 'auto' as const,
        enableColumnFilter: m.id !== 'status',
        filterFn: (row: { getValue: (id: string) => unknown }, columnId: string, filterValue: unknown) =>
          columnFilterMatches(row.getValue(columnId) as string | number, String(filterValue ?? '')),
      })),
    [metas],
  );
  const columnVisibility = useMemo(
    () => Object.fromEntries(metas.map((m) => [m.id, visibleColumns.includes(m.id)])),
    [metas, visibleColumns],
  );

  const table = useTable({
    features,
    columns: columns as never,
    data: rows,
    getRowId: (row: FlatDeviceRow) => row.device.stableId,
    initialState: { sorting: [{ id: 'name', desc: false }] },
    state: { columnVisibility },
    onColumnVisibilityChange: () => {},
    enableSortingRemoval: false,
    columnResizeMode: 'onChange',
  } as never) as unknown as DeviceTableApi;

  const modelRows = table.getRowModel().rows;
  const leafColumns = table.getVisibleLeafColumns();
  const columnFilters = table.state?.columnFilters ?? [];
  const columnFilterActive = columnFilters.some((f) => String(f.value ?? '') !== '');

  useEffect(() => {
    onShownCount(modelRows.length);
  }, [modelRows.length, onShownCount]);
  // useTable hands out a new object on every render; effects reach it through a ref.
  const tableRef = useRef(table);
  tableRef.current = table;
  const firstReset = useRef(true);
  useEffect(() => {
    if (firstReset.current) {
      firstReset.current = false;
      return;
    }
    tableRef.current.resetColumnFilters(true);
  }, [resetToken]);

  const gridTemplate = leafColumns.map((c) => `${c.getSize()}px`).join(' ');
  const totalWidth = leafColumns.reduce((sum, c) => sum + c.getSize(), 0);

  const scrollRef = useRef<HTMLDivElement | null>(null);
  const headerRef = useRef<HTMLDivElement | null>(null);
  const headerHeight = useHeaderHeight(headerRef);

  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const openMenu = (row: FlatDeviceRow, x: number, y: number, el: HTMLElement) => {
    const id = row.device.stableId;
    setMenu({ deviceId: id, deviceName: resolveDeviceName(id, rowMenuName(row), meta), x, y, returnFocus: el });
  };
  const openMenuRef = useRef(openMenu);
  openMenuRef.current = openMenu;

  const byId = useMemo(() => new Map(rows.map((r) => [r.device.stableId, r])), [rows]);
  const columnIds = leafColumns.map((c) => c.id).join(' ');

  return (
    <>
      <div
        ref={scrollRef}
        role="grid"
        aria-label={tr('Geräte', 'Devices')}
        aria-rowcount={modelRows.length}
        aria-colcount={leafColumns.length}
        className="scrollbars-shown relative max-h-[58vh] overflow-auto rounded-lg border border-border bg-surface"
        data-testid="device-table"
      >
        <div style={{ minWidth: totalWidth }}>
          <DeviceTableHeader headers={table.getFlatHeaders()} gridTemplate={gridTemplate} rowRef={headerRef} />
          {modelRows.length === 0 ? (
            <NoRowsMessage filtered={anyFilter || columnFilterActive} onReset={onReset} />
          ) : (
            <VirtualRows
              modelRows={modelRows}
              scrollRef={scrollRef}
              headerHeight={headerHeight}
              gridTemplate={gridTemplate}
              columnIds={columnIds}
              openMenu={openMenuRef}
            />
          )}
        </div>
      </div>
      <DeviceMenuHost
        target={menu}
        onClose={() => setMenu(null)}
        isInputDevice={(id) => isInputCategory(byId.get(id)?.category ?? '')}
      />
    </>
  );
}
