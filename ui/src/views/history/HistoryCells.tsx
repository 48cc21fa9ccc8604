import { tr } from '../../shell/i18n';
import { formatDateTime, isoUtc } from './model';

// The cells both history tables draw: a point in time, and the port a device was at.

export function DateTimeCell({ ms }: { ms: number }) {
  return (
    <time dateTime={isoUtc(ms)} title={isoUtc(ms)} className="whitespace-nowrap">
      {formatDateTime(ms)}
    </time>
  );
}

export function PortCell({ chain, controllerId }: { chain: string | null; controllerId: string | null }) {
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
