import { useEffect, useState } from 'react';

/**
 * The recorded-devices table's column widths, taken from its first rows as the browser lays
 * them out and then kept (as shares of the table's width): the rows added afterwards, a slice
 * per frame, are laid out on their own instead of every column of a table of hundreds of
 * rows being sized again with each slice. The widths are read when the size observer reports
 * the header row, right after a frame's own layout (never in a layout forced while the view is
 * drawn); measured anew when the set of columns changes, and taken once the table is laid out
 * when it is hidden at first.
 */
export function useKeptColumnWidths(
  tableRef: React.RefObject<HTMLTableElement>,
  columnsKey: string,
  rowCount: number,
): number[] | null {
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
