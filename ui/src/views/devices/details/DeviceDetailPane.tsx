import { useEffect, useMemo, useState } from 'react';
import { AlertTriangle, EllipsisVertical, RefreshCw, Unplug, X } from 'lucide-react';
import { connectionLost } from '../../../ipc/ipc';
import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import { findSelectedDevice } from '../../../shell/devices';
import { useAppStore } from '../../../stores/appStore';
import { categoryLabel, deviceDisplayName, hex4, speedRate } from '../../../widgets/format';
import { Badge, Button, DeviceStateDot, EmptyState, IconButton } from '../../../widgets/widgets';
import type { MenuTarget } from '../manage/DeviceActionsMenu';
import { ActionFeedback, DeviceMenuHost } from '../manage/DeviceMenu';
import { resolveDeviceName, useDeviceActionsStore } from '../manage/actionsStore';
import { isInputCategory } from '../model';
import { useDetailsStore } from './detailsStore';
import { DETAIL_TABS, availableTabs, bcdVersionText, classTripleText, hexN } from './format';
import { BosTab, DescriptorsTab, HexTab } from './DescriptorTabs';
import { UsbCTab } from './UsbCTab';
import { InfoRow, QualifiedInfoRow } from './parts';
import type { DetailTab } from './types';
import type { DState, DeviceDetails, UsbDevice } from '../../../shell/wire.gen';
import { cx } from '../../../widgets/cx';

// The name last seen for the selected device, kept across unplugging.
let remembered: { id: string; name: string } | null = null;

export function DeviceDetailPane({ deviceId }: { deviceId: string }) {
  const snapshot = useAppStore((s) => s.snapshot);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const found = useMemo(() => findSelectedDevice(snapshot, deviceId), [snapshot, deviceId]);
  if (snapshot === null) return null;
  if (found) remembered = { id: deviceId, name: deviceDisplayName(found.device) };
  const rememberedName = remembered?.id === deviceId ? remembered.name : null;

  const close = (
    <IconButton
      label={tr('Details schließen', 'Close details')}
      hint={tr(
        'Klappt die Detailspalte zu; die Auswahl wird aufgehoben (Esc)',
        'Closes the details pane and clears the selection (Esc)',
      )}
      onClick={() => selectDevice(null)}
    >
      <X size={16} aria-hidden="true" />
    </IconButton>
  );

  const title = found ? deviceDisplayName(found.device) : (rememberedName ?? tr('Gerät getrennt', 'Device disconnected'));
  const subtitle = found
    ? (found.device.manufacturer ?? found.device.vendorName ?? tr('Unbekannter Hersteller', 'Unknown manufacturer'))
    : tr('Nicht mehr angeschlossen', 'No longer connected');

  return (
    <div className="flex h-full flex-col" data-testid="detail-pane" data-device-id={deviceId}>
      <header className="flex items-start justify-between gap-2 border-b border-border px-4 py-3">
        <div className="min-w-0">
          <h2 className="truncate text-base font-semibold [unicode-bidi:isolate]" title={title}>
            {title}
          </h2>
          <p className="truncate text-xs text-text-secondary [unicode-bidi:isolate]" title={subtitle}>
            {subtitle}
          </p>
        </div>
        {close}
      </header>
      {found ? (
        <DeviceDetailBody deviceId={deviceId} device={found.device} portIsTypeC={found.isTypeC === true} />
      ) : (
        <div className="p-4">
          <EmptyState
            icon={<Unplug size={24} aria-hidden="true" />}
            title={tr('Gerät getrennt', 'Device disconnected')}
            description={
              rememberedName !== null
                ? tr(
                    `„${rememberedName}“ ist nicht mehr angeschlossen. Wird es wieder angesteckt, erscheinen seine Details hier erneut.`,
                    `“${rememberedName}” is no longer connected. Its details reappear here when it is plugged in again.`,
                  )
                : tr(
                    'Das gewählte Gerät ist nicht mehr angeschlossen. Wird es wieder angesteckt, erscheinen seine Details hier erneut.',
                    'The selected device is no longer connected. Its details reappear here when it is plugged in again.',
                  )
            }
          />
        </div>
      )}
    </div>
  );
}

function DeviceDetailBody({ deviceId, device, portIsTypeC }: { deviceId: string; device: UsbDevice; portIsTypeC: boolean }) {
  const details = useDetailsStore((s) => s.details);
  const loadState = useDetailsStore((s) => s.loadState);
  const error = useDetailsStore((s) => s.error);
  const activeTab = useDetailsStore((s) => s.activeTab);
  const meta = useDeviceActionsStore((s) => s.meta);
  const [menu, setMenu] = useState<MenuTarget | null>(null);

  useEffect(() => {
    void useDetailsStore.getState().load(deviceId);
  }, [deviceId]);

  const tabs = useMemo(() => availableTabs(details), [details]);
  useEffect(() => {
    if (!tabs.includes(activeTab)) useDetailsStore.getState().setActiveTab('overview');
  }, [tabs, activeTab]);

  // While another device's details are read, its predecessor's are not shown under its name.
  if (loadState === 'loading' && (details === null || details.stableId !== deviceId)) {
    return (
      <div className="flex flex-col gap-2 p-4" data-testid="detail-loading">
        <div className="h-4 w-40 animate-pulse rounded-sm bg-border" />
        <div className="h-3 w-full animate-pulse rounded-sm bg-border" />
        <div className="h-3 w-5/6 animate-pulse rounded-sm bg-border" />
        <p className="text-xs text-text-secondary">
          {tr('Deskriptoren werden vom Gerät gelesen …', 'Reading descriptors from the device …')}
        </p>
      </div>
    );
  }
  if (loadState === 'error' || details === null) {
    return (
      <div className="p-4">
        <div role="alert" className="flex flex-col gap-2 rounded-md border border-error/50 bg-error/10 p-3">
          <div className="text-sm font-medium text-error">{tr('Deskriptoren nicht lesbar', 'Descriptors not readable')}</div>
          <div className="text-xs break-words text-text-secondary">{error ?? tr('Unbekannter Fehler.', 'Unknown error.')}</div>
          {connectionLost() === null && (
            <div>
              <Button
                size="sm"
                title={tr('Liest die Deskriptoren noch einmal vom Gerät', 'Reads the descriptors from the device again')}
                onClick={() => void useDetailsStore.getState().refresh()}
              >
                <RefreshCw size={14} aria-hidden="true" />
                {tr('Erneut versuchen', 'Try again')}
              </Button>
            </div>
          )}
        </div>
      </div>
    );
  }

  const loading = loadState === 'loading';
  const problem = details.connection.problemCode !== null && details.connection.problemCode !== 0;
  const tabInfo = DETAIL_TABS().filter((t) => tabs.includes(t.id));
  const shownTab: DetailTab = tabs.includes(activeTab) ? activeTab : 'overview';

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-2 px-4 py-2">
        <DeviceStateDot state={problem ? 'error' : 'connected'} />
        <span className="min-w-0 flex-1 font-mono text-[11px] text-text-secondary [overflow-wrap:anywhere]">
          {details.connection.portPath}
        </span>
        {details.descriptors.notes.length > 0 && (
          <Badge toneClassName="border-warning/60 text-warning">{tr('unvollständig', 'incomplete')}</Badge>
        )}
        <Button
          size="sm"
          variant="ghost"
          disabled={loading}
          title={tr(
            'Deskriptoren erneut vom Gerät lesen. Berührt den Bus und kann ein schlafendes Gerät wecken.',
            'Reads the descriptors from the device again. Touches the bus and can wake a sleeping device.',
          )}
          onClick={() => void useDetailsStore.getState().refresh()}
        >
          <RefreshCw size={14} aria-hidden="true" className={loading ? 'animate-spin' : undefined} />
          {tr('Neu lesen', 'Reread')}
        </Button>
        <IconButton
          label={tr('Geräteaktionen', 'Device actions')}
          hint={tr('Aktionen für dieses Gerät', 'Actions for this device')}
          aria-haspopup="menu"
          aria-expanded={menu !== null}
          onClick={(e) => {
            const el = e.currentTarget;
            const r = el.getBoundingClientRect();
            setMenu({
              deviceId,
              deviceName: resolveDeviceName(deviceId, details.displayName, meta),
              x: r.left,
              y: r.bottom + 4,
              returnFocus: el,
            });
          }}
        >
          <EllipsisVertical size={16} aria-hidden="true" />
        </IconButton>
      </div>
      <div className="px-4">
        <ActionFeedback primary={false} />
      </div>
      <DeviceMenuHost target={menu} onClose={() => setMenu(null)} isInputDevice={() => isInputCategory(details.category)} />
      <nav
        role="tablist"
        aria-label={tr('Detailbereiche', 'Detail sections')}
        className="flex shrink-0 flex-wrap gap-1 border-b border-border px-3"
      >
        {tabInfo.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            data-tab={t.id}
            aria-selected={t.id === shownTab}
            title={t.hint}
            onClick={() => useDetailsStore.getState().setActiveTab(t.id)}
            className={cx(
              'shrink-0 rounded-t-sm px-2.5 py-1.5 text-xs',
              t.id === shownTab
                ? 'bg-surface-elevated font-medium text-text-primary'
                : 'text-text-secondary hover:text-text-primary',
            )}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto p-3">
        {shownTab === 'overview' && <OverviewTab details={details} device={device} portIsTypeC={portIsTypeC} />}
        {shownTab === 'descriptors' && <DescriptorsTab details={details} />}
        {shownTab === 'bos' && <BosTab details={details} />}
        {shownTab === 'usbC' && <UsbCTab details={details} />}
        {shownTab === 'hid' && <HidTab details={details} />}
        {shownTab === 'strings' && <StringsTab details={details} />}
        {shownTab === 'connection' && <ConnectionTab details={details} />}
        {shownTab === 'hex' && <HexTab details={details} />}
      </div>
    </div>
  );
}

function OverviewTab({ details, device, portIsTypeC }: { details: DeviceDetails; device: UsbDevice; portIsTypeC: boolean }) {
  const dd = details.descriptors.device;
  const active = details.descriptors.configurations.find((c) => c.isActive);
  const problem = details.connection.problemCode;
  const serial = device.serialNumber ?? '—';
  const portBound = device.identityConfidence === 'portBound';
  const dState = device.power.dState;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap gap-1.5">
        <Badge variant="speed">{speedRate(details.speed)}</Badge>
        <Badge variant="status">{categoryLabel(details.category)}</Badge>
        {details.isComposite && <Badge>Composite</Badge>}
        {portIsTypeC && <Badge toneClassName="border-usb-c/50 text-usb-c">Type-C</Badge>}
      </div>
      <div>
        <InfoRow
          label="VID:PID"
          value={`${hex4(details.vid)}:${hex4(details.pid)}`}
          mono
          copy={`${hex4(details.vid)}:${hex4(details.pid)}`}
        />
        <InfoRow label={tr('Hersteller', 'Manufacturer')} value={details.manufacturer ?? '—'} />
        <InfoRow label={tr('USB-Version', 'USB version')} value={dd ? bcdVersionText(dd.bcdUsb) : '—'} />
        <InfoRow
          label={tr('Klasse', 'Class')}
          value={dd ? classTripleText(dd.bDeviceClass, dd.bDeviceSubClass, dd.bDeviceProtocol) : '—'}
        />
        <InfoRow label={tr('Geschwindigkeit', 'Speed')} value={speedRate(details.speed)} />
        <InfoRow label={tr('Maximal möglich', 'Maximum capable')} value={speedRate(details.capableSpeed)} />
        <InfoRow
          label={tr('Seriennummer', 'Serial number')}
          value={serial + (portBound ? tr(' (portgebunden)', ' (port-bound)') : '')}
          mono
          copy={device.serialNumber}
        />
        {active && (
          <QualifiedInfoRow
            label={tr('Stromaufnahme (deklariert)', 'Power draw (declared)')}
            qualified={active.maxPowerMa}
            format={(n: number) => `${n} mA`}
          />
        )}
        {dState && (
          <QualifiedInfoRow
            label={tr('Energiezustand', 'Power state')}
            qualified={dState}
            format={(w: DState) => w.toUpperCase()}
          />
        )}
      </div>
      {problem !== null && problem !== 0 && (
        <div role="alert" className="rounded-md border border-error/50 bg-error/10 p-2 text-xs text-error">
          {tr(
            `${platformName()} meldet Problemcode ${problem} für dieses Gerät.`,
            `${platformName()} reports problem code ${problem} for this device.`,
          )}
        </div>
      )}
      {details.descriptors.notes.length > 0 && (
        <div className="rounded-md border border-warning/50 bg-warning/10 p-2 text-xs">
          <div className="mb-1 flex items-center gap-1.5 font-medium text-warning">
            <AlertTriangle size={14} aria-hidden="true" />
            {tr('Nicht alles war lesbar', 'Not everything could be read')}
          </div>
          <ul className="ml-4 list-disc text-text-primary">
            {details.descriptors.notes.map((n, i) => (
              <li key={i}>{n.message}</li>
            ))}
          </ul>
          <p className="mt-1 text-text-secondary">
            {tr(
              'Manche Geräte geben ihre Strings nicht heraus, solange ein Treiber sie besitzt. Das ist kein Defekt des Geräts.',
              'Some devices do not expose their strings while a driver owns them. This is not a defect of the device.',
            )}
          </p>
        </div>
      )}
    </div>
  );
}

const STRING_ROLES: Record<string, string> = {
  manufacturer: 'iManufacturer',
  product: 'iProduct',
  serialNumber: 'iSerialNumber',
  configuration: 'iConfiguration',
  interface: 'iInterface',
};

function stringRoleText(role: string | null): string {
  if (role === null) return '—';
  if (role === 'languageIds') return tr('Sprachliste', 'Language list');
  return STRING_ROLES[role] ?? role;
}

function StringsTab({ details }: { details: DeviceDetails }) {
  const d = details.descriptors;
  const setHexSource = useDetailsStore((s) => s.setHexSource);
  return (
    <div className="flex flex-col gap-2 text-xs">
      <p>
        {tr('Sprachen:', 'Languages:')}{' '}
        <span className="font-mono">
          {d.languageIds.length > 0
            ? d.languageIds.map((id) => `0x${hexN(id, 4)}`).join(', ')
            : tr('keine gemeldet', 'none reported')}
        </span>
      </p>
      <table className="w-full table-fixed border-collapse">
        <thead>
          <tr className="border-b border-border text-left text-text-secondary">
            <th className="w-14 py-1 font-medium">Index</th>
            <th className="w-28 py-1 font-medium">{tr('Rolle', 'Role')}</th>
            <th className="py-1 font-medium">Text</th>
          </tr>
        </thead>
        <tbody>
          {d.strings.map((s, i) => (
            <tr key={i} className="border-b border-border/60 align-top">
              <td className="py-1 font-mono">{s.index}</td>
              <td className="py-1">{stringRoleText(s.role)}</td>
              <td className="py-1 break-words">
                {s.text !== null ? (
                  s.text === '' ? (
                    <span className="text-muted">{tr('(leer)', '(empty)')}</span>
                  ) : (
                    <span className="text-text-primary [unicode-bidi:isolate]">{s.text}</span>
                  )
                ) : s.error !== null ? (
                  <button
                    type="button"
                    className="text-left text-error underline"
                    title={tr(
                      'Öffnet die Rohbytes dieses String-Deskriptors im Hex-Tab',
                      'Opens the raw bytes of this string descriptor in the Hex tab',
                    )}
                    onClick={() => setHexSource({ kind: 'string', index: s.index })}
                  >
                    {s.error} — {tr('Rohbytes zeigen', 'show raw bytes')}
                  </button>
                ) : (
                  '—'
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function ConnectionTab({ details }: { details: DeviceDetails }) {
  const c = details.connection;
  const typeC = details.typeC?.connector?.isTypeC ?? null;
  return (
    <div>
      <InfoRow label="Status" value={c.status} />
      <InfoRow label={tr('Portpfad', 'Port path')} value={c.portPath} mono copy={c.portPath} />
      <InfoRow label={tr('Geräteadresse', 'Device address')} value={String(c.deviceAddress)} />
      <InfoRow label={tr('Aktive Konfiguration', 'Active configuration')} value={String(c.currentConfigurationValue)} />
      <InfoRow label="Instance-ID" value={c.instanceId ?? '—'} mono copy={c.instanceId} />
      <InfoRow label="Container-ID" value={c.containerId ?? '—'} mono copy={c.containerId} />
      <InfoRow label="Hub" value={c.isHub ? tr('ja', 'yes') : tr('nein', 'no')} />
      <InfoRow
        label="Connector"
        value={
          typeC === true ? 'USB-C' : typeC === false ? tr('nicht USB-C', 'not USB-C') : tr('nicht ermittelbar', 'not available')
        }
      />
    </div>
  );
}

function HidTab({ details }: { details: DeviceDetails }) {
  return (
    <div className="flex flex-col gap-3">
      {details.descriptors.hid.map((h, i) => (
        <section key={i} className="rounded-md border border-border p-3">
          <h3 className="mb-1 text-sm font-semibold">
            Interface {h.interfaceNumber}
            {h.alternateSetting > 0 ? ` · Alt ${h.alternateSetting}` : ''}
          </h3>
          {h.classDescriptor === null ? (
            <p className="text-xs text-error">
              {h.classDescriptorError ?? tr('HID-Class-Deskriptor nicht lesbar.', 'HID class descriptor not readable.')}
            </p>
          ) : (
            <div>
              <InfoRow label="bcdHID" value={bcdVersionText(h.classDescriptor.bcdHid)} />
              <InfoRow
                label={tr('Ländercode', 'Country code')}
                value={
                  h.classDescriptor.bCountryCode === 0
                    ? tr('0 (nicht lokalisiert)', '0 (not localized)')
                    : String(h.classDescriptor.bCountryCode)
                }
              />
              <InfoRow
                label={tr('Report-Deskriptor', 'Report descriptor')}
                value={
                  h.reportDescriptorLength === null
                    ? '—'
                    : tr(`${h.reportDescriptorLength} Byte angekündigt`, `${h.reportDescriptorLength} bytes advertised`)
                }
              />
            </div>
          )}
          {h.reportItems.length > 0 ? (
            <div className="mt-2 font-mono text-[11px]">
              {h.reportItems.map((item, k) => (
                <div key={k} style={{ paddingLeft: 12 * item.depth }}>
                  {item.itemType} 0x{item.tag.toString(16).toUpperCase()}
                  {item.value !== null ? ` = ${item.value}` : ''}
                </div>
              ))}
            </div>
          ) : (
            <p className="mt-2 text-[11px] text-muted">
              {tr(
                'Den Report-Deskriptor liest Kalvera unter macOS nicht aus. Angekündigt ist er, gelesen nicht.',
                'Kalvera does not read the report descriptor on macOS. It is advertised, but not read.',
              )}
            </p>
          )}
        </section>
      ))}
    </div>
  );
}
