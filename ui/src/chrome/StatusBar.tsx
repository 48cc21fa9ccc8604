import { tr } from '../shell/i18n';
import { statusCounts } from '../shell/devices';
import { useAppStore } from '../stores/appStore';
import { useUpdateStore } from '../stores/updateStore';
import { Badge } from '../widgets/widgets';
import type { CaptureStatus } from '../shell/wire.gen';

export function captureText(status: CaptureStatus | null): string {
  if (status === null) return tr('Capture: unbekannt', 'Capture: unknown');
  if (!status.capturing || status.tier === null) return tr('Capture: Aus', 'Capture: off');
  const tier = {
    proxy: tr('Stufe A · Systemzähler', 'Tier A · system counters'),
    etw: tr('Stufe B · Trace-Sitzung', 'Tier B · trace session'),
    pcap: tr('Stufe C · Mitschnitt', 'Tier C · capture'),
  }[status.tier];
  return `Capture: ${tier}`;
}

export function deviceCountText(n: number): string {
  return n === 1 ? tr(`${n} Gerät verbunden`, `${n} device connected`) : tr(`${n} Geräte verbunden`, `${n} devices connected`);
}

export function busCountText(controllers: number, hubs: number): string {
  const c = controllers === 1 ? tr('Controller', 'controller') : tr('Controller', 'controllers');
  const h = hubs === 1 ? tr('Hub', 'hub') : tr('Hubs', 'hubs');
  return `${controllers} ${c} / ${hubs} ${h}`;
}

const item = 'rounded-sm px-1.5 hover:text-text-primary';

/** The bus's counts and the capture state, while the program answers. */
function BusItems() {
  const snapshot = useAppStore((s) => s.snapshot);
  const captureStatus = useAppStore((s) => s.captureStatus);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const counts = statusCounts(snapshot);
  // The dot shows whether a capture tier is in force; the text says whether it is capturing now.
  const tierInForce = captureStatus !== null && captureStatus.tier !== null;
  return (
    <>
      <button
        type="button"
        data-status="devices"
        className={item}
        title={tr('Wechselt in die Geräteliste', 'Switches to the device list')}
        onClick={() => setActiveView('devices')}
      >
        {deviceCountText(counts.devices)}
      </button>
      <button
        type="button"
        data-status="bus"
        className={item}
        title={tr('Wechselt in den Baum aus Controllern, Hubs und Ports', 'Switches to the tree of controllers, hubs and ports')}
        onClick={() => setActiveView('topology')}
      >
        {busCountText(counts.controllers, counts.hubs)}
      </button>
      <button
        type="button"
        data-status="capture"
        className={`${item} inline-flex items-center gap-1.5`}
        title={tr(
          'Wechselt in die Ansicht Datenverkehr, in der die Erfassung gesteuert wird',
          'Switches to the Traffic view, where capture is controlled',
        )}
        onClick={() => setActiveView('traffic')}
      >
        <span className={`inline-block h-1.5 w-1.5 rounded-full ${tierInForce ? 'bg-dev-connected' : 'bg-dev-disconnected'}`} />
        {captureText(captureStatus)}
      </button>
    </>
  );
}

export function StatusBar() {
  const connection = useAppStore((s) => s.connection);
  const appInfo = useAppStore((s) => s.appInfo);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const setSettingsAnchor = useAppStore((s) => s.setSettingsAnchor);
  const update = useUpdateStore();

  return (
    <footer className="flex h-7 shrink-0 items-center gap-3 border-t border-border bg-surface px-3 text-[11px] text-text-secondary">
      {connection !== null ? (
        // The bus, its counts and the capture state are the program's: none of them is known now.
        <span data-status="connection" role="status" className="inline-flex items-center gap-1.5 px-1.5 text-error">
          <span className="inline-block h-1.5 w-1.5 rounded-full bg-error" />
          {tr('Keine Verbindung zu Kalvera', 'No connection to Kalvera')}
        </span>
      ) : (
        <BusItems />
      )}
      <div className="ml-auto flex items-center gap-2">
        {appInfo && (
          <span className="font-mono text-[10px] text-muted">
            v{appInfo.version}
            {appInfo.fixture ? ` · Fixture ${appInfo.fixture}` : ''}
          </span>
        )}
        {appInfo?.mockBackend && <Badge variant="status">Dev</Badge>}
        {update.status === 'available' && !update.withdrawn && update.version && (
          <button
            type="button"
            title={tr(
              `Installiert ist ${update.current ?? ''} — zu den Einstellungen`,
              `Installed: ${update.current ?? ''} — go to Settings`,
            )}
            onClick={() => {
              setSettingsAnchor('settings-update');
              setActiveView('settings');
            }}
          >
            <Badge variant="attention">Update {update.version}</Badge>
          </button>
        )}
      </div>
    </footer>
  );
}
