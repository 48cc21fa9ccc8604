import { ChevronDown, ChevronRight } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { Badge } from '../../widgets/widgets';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import { nameTooltip } from './model';

/** A recorded device's name cell: the button that unfolds its connections, its name, and whether it is connected. */
export function RecordedNameCell({
  row,
  name,
  open,
  onToggle,
}: {
  row: RecordedDeviceRow;
  name: string;
  open: boolean;
  onToggle: () => void;
}) {
  const connected = row.openSinceMs !== null;
  return (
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
  );
}
