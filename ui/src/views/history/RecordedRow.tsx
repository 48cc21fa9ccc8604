import { memo } from 'react';
import { Trash } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { categoryLabel } from '../../widgets/format';
import { Badge, IconButton } from '../../widgets/widgets';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import { DeviceSessionsTable } from './DeviceSessionsTable';
import { DateTimeCell, PortCell } from './HistoryCells';
import type { SessionsEntry } from './historyStore';
import { connectedTime, formatDuration, historyDeviceName, identityLabel } from './model';
import type { Columns } from './recordedColumns';
import { RecordedNameCell } from './RecordedNameCell';

/** A recorded device's row of the table, with its connections below it when unfolded. */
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
        <RecordedNameCell row={row} name={name} open={open} onToggle={onToggle} />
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

/**
 * Whether a row shows anything that moves with "now": a running connection, or its unfolded
 * connections. The others are handed a fixed clock, so a refresh leaves them alone.
 */
export const dependsOnNow = (row: RecordedDeviceRow, entry: SessionsEntry | undefined): boolean =>
  row.openSinceMs !== null || entry !== undefined;

/**
 * A table row that draws again only when its own inputs change: while the table grows by a
 * slice per frame, or a row's connections open, the other rows are left alone.
 */
export const RecordedRow = memo(function RecordedRow({
  onToggle,
  onForget,
  ...props
}: Omit<Parameters<typeof RecordedDeviceTableRow>[0], 'onToggle' | 'onForget'> & {
  onToggle: (deviceId: string) => void;
  onForget: (row: RecordedDeviceRow) => void;
}) {
  return <RecordedDeviceTableRow {...props} onToggle={() => onToggle(props.row.deviceId)} onForget={() => onForget(props.row)} />;
});
