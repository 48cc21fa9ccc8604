// The header row of the device table: per column a sort button, a filter field and a
// handle that changes the width.
import { ArrowDown, ArrowUp } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { cx } from '../../widgets/cx';

// The parts of the table instance the table reads. The columns are made from
// the column settings at run time, which the library's generic types cannot follow.
export interface TableColumn {
  id: string;
  columnDef: { header?: unknown };
  getSize(): number;
  getIsVisible(): boolean;
  getIsSorted(): false | 'asc' | 'desc';
  getToggleSortingHandler(): ((event: unknown) => void) | undefined;
  getCanFilter(): boolean;
  getFilterValue(): unknown;
  setFilterValue(value: unknown): void;
  resetSize(): void;
  getIsResizing(): boolean;
}

export interface TableHeader {
  id: string;
  column: TableColumn;
  getResizeHandler(): (event: unknown) => void;
}

function ColumnHeader({ header }: { header: TableHeader }) {
  const col = header.column;
  const label = String(col.columnDef.header);
  const sorted = col.getIsSorted();
  return (
    <div
      role="columnheader"
      aria-sort={sorted === 'asc' ? 'ascending' : sorted === 'desc' ? 'descending' : undefined}
      className="relative flex min-w-0 flex-col gap-1 px-2 py-1.5"
    >
      <button
        type="button"
        className="flex items-center gap-1 truncate text-left text-xs font-semibold text-text-secondary hover:text-text-primary"
        // The whole name first: a narrow column cuts the label, the tooltip never.
        title={tr(
          `${label} — nach dieser Spalte sortieren; ein weiterer Klick dreht die Richtung`,
          `${label} — sort by this column; another click reverses the direction`,
        )}
        onClick={col.getToggleSortingHandler()}
      >
        <span className="truncate">{label}</span>
        {sorted === 'asc' && <ArrowUp size={12} aria-hidden="true" />}
        {sorted === 'desc' && <ArrowDown size={12} aria-hidden="true" />}
      </button>
      {col.getCanFilter() ? (
        <input
          type="search"
          aria-label={tr(`${label} filtern`, `Filter ${label}`)}
          title={tr(
            `${label} filtern — wirkt nur auf diese Spalte und zusätzlich zur Suche oben`,
            `Filter ${label} — applies to this column only, in addition to the search above`,
          )}
          placeholder={tr('filtern …', 'filter …')}
          value={String(col.getFilterValue() ?? '')}
          onChange={(e) => col.setFilterValue(e.target.value === '' ? undefined : e.target.value)}
          className="h-6 w-full min-w-0 rounded-sm border border-border bg-bg px-1.5 text-[11px] font-normal outline-none focus:border-border-strong"
        />
      ) : (
        <span className="h-6" />
      )}
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={tr(`${label} Breite ändern`, `Resize ${label}`)}
        title={tr('Ziehen ändert die Breite, Doppelklick setzt sie zurück', 'Drag to change the width, double-click to reset it')}
        onMouseDown={header.getResizeHandler()}
        onTouchStart={header.getResizeHandler()}
        onDoubleClick={() => col.resetSize()}
        className={cx(
          'absolute top-0 right-0 h-full w-1.5 cursor-col-resize touch-none select-none',
          col.getIsResizing() ? 'bg-primary' : 'hover:bg-border-strong',
        )}
      />
    </div>
  );
}

/** The sticky header row; `rowRef` gives the row to the size observer that places the rows under it. */
export function DeviceTableHeader({
  headers,
  gridTemplate,
  rowRef,
}: {
  headers: TableHeader[];
  gridTemplate: string;
  rowRef: { current: HTMLDivElement | null };
}) {
  return (
    <div
      ref={rowRef}
      role="row"
      aria-rowindex={1}
      className="sticky top-0 z-10 grid border-b border-border bg-surface-elevated"
      style={{ gridTemplateColumns: gridTemplate }}
    >
      {headers
        .filter((h) => h.column.getIsVisible())
        .map((header) => (
          <ColumnHeader key={header.id} header={header} />
        ))}
    </div>
  );
}
