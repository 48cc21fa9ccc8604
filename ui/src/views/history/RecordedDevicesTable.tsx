import { Fragment } from 'react';
import { tr } from '../../shell/i18n';
import { cx } from '../../widgets/cx';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import type { SessionsEntry } from './historyStore';
import { tableHeaders, type Columns } from './recordedColumns';
import { dependsOnNow, RecordedRow } from './RecordedRow';

/**
 * The table of the recorded devices the filter lets through: the first `drawnRows` of them, in
 * the column widths kept from its first rows (`shares`, in percent) once they are known.
 */
export function RecordedDevicesTable({
  tableRef,
  shares,
  columns,
  shown,
  drawnRows,
  sessions,
  width,
  nowMs,
  onToggle,
  onForget,
}: {
  tableRef: React.RefObject<HTMLTableElement>;
  shares: number[] | null;
  columns: Columns;
  shown: RecordedDeviceRow[];
  drawnRows: number;
  sessions: Record<string, SessionsEntry>;
  width: number;
  nowMs: number;
  onToggle: (deviceId: string) => void;
  onForget: (row: RecordedDeviceRow) => void;
}) {
  const columnStyle = (index: number, style?: React.CSSProperties): React.CSSProperties | undefined =>
    shares === null ? style : { ...style, width: `${shares[index]}%` };
  const headers = tableHeaders(columns);
  return (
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
              onToggle={onToggle}
              onForget={onForget}
            />
          </Fragment>
        ))}
      </tbody>
    </table>
  );
}
