import { ArrowRightLeft } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { speedRate } from '../../widgets/format';
import type { ObservationRow } from '../../shell/wire.gen';
import { REM } from './cardWidth';
import { DateTimeCell, PortCell } from './HistoryCells';
import type { SessionsEntry } from './historyStore';
import { formatDuration, portChangeText } from './model';

/** A recorded device's connections, one row each, shown when its row is unfolded. */
export function DeviceSessionsTable({ entry, width, nowMs }: { entry: SessionsEntry; width: number; nowMs: number }) {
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
