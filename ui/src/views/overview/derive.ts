import { isProblemCode, flattenDevices } from '../../shell/devices';
import { tr } from '../../shell/i18n';
import { deviceDisplayName } from '../../widgets/format';
import type { BusSnapshot, DeviceEvent, HubPowerFacts, Speed, UsbDevice, UsbHub } from '../../shell/wire.gen';

// Values the overview's tiles show, computed from the stores' data.

const SPEED_ORDER: Speed[] = [
  'unknown',
  'lowSpeed',
  'fullSpeed',
  'highSpeed',
  'superSpeedGen1',
  'superSpeedGen1x2',
  'superSpeedPlusGen2x1',
  'superSpeedPlusGen2x2',
];

const speedRank = (speed: string): number => SPEED_ORDER.indexOf(speed as Speed);

/** Net change of the device count over the session's events. */
export function connectedChange(events: DeviceEvent[]): number {
  let change = 0;
  for (const e of events) {
    if (e.kind === 'deviceConnected' || e.kind === 'hubConnected') change += 1;
    else if (e.kind === 'deviceDisconnected' || e.kind === 'hubDisconnected') change -= 1;
  }
  return change;
}

export function connectedHint(change: number, discarded: number): string {
  if (change === 0) {
    return discarded > 0
      ? tr(
          'seit Sitzungsbeginn unverändert, soweit der Feed reicht',
          'unchanged since the session started, as far as the feed reaches',
        )
      : tr('seit Sitzungsbeginn unverändert', 'unchanged since the session started');
  }
  const sign = change > 0 ? '+' : '\u2212';
  const prefix = discarded > 0 ? tr('mindestens ', 'at least ') : '';
  const amount = Math.abs(change);
  return tr(`${prefix}${sign}${amount} seit Sitzungsbeginn`, `${prefix}${sign}${amount} since the session started`);
}

interface ControllerRow {
  controllerId: string;
  name: string;
  service: string;
  ports: number;
  isXhci: boolean;
  /** The highest negotiated speed under the controller, or null without a known one. */
  highestSpeed: Speed | null;
}

function devicesUnder(hub: UsbHub, out: UsbDevice[]): void {
  for (const port of hub.ports) {
    if (!port.device) continue;
    out.push(port.device);
    if (port.device.childHub) devicesUnder(port.device.childHub, out);
  }
}

export function controllerRows(snapshot: BusSnapshot | null): ControllerRow[] {
  if (!snapshot) return [];
  return snapshot.controllers.map((c) => {
    const devices: UsbDevice[] = [];
    devicesUnder(c.rootHub, devices);
    let best: Speed | null = null;
    for (const d of devices) {
      if (speedRank(d.speed) <= 0) continue;
      if (best === null || speedRank(d.speed) > speedRank(best)) best = d.speed;
    }
    return {
      controllerId: c.controllerId,
      name: c.name,
      service: c.service ?? '',
      ports: c.rootHub.highestPortNumber,
      isXhci: c.isXhci === true,
      highestSpeed: best,
    };
  });
}

interface HubRow {
  id: string;
  label: string;
  occupied: number;
  total: number;
}

/** Every hub, root hubs included, depth first, with occupied and total ports. */
export function activeHubRows(snapshot: BusSnapshot | null): HubRow[] {
  const rows: HubRow[] = [];
  if (!snapshot) return rows;
  const walk = (hub: UsbHub, label: string) => {
    rows.push({ id: hub.instanceId, label, occupied: hub.ports.filter((p) => p.device).length, total: hub.ports.length });
    for (const port of hub.ports) {
      if (port.device?.childHub) walk(port.device.childHub, `${label} · Port ${port.number}`);
    }
  };
  for (const c of snapshot.controllers) walk(c.rootHub, c.name);
  return rows;
}

interface SpeedCounts {
  usb2: number;
  usb3: number;
  usb4: number;
}

const SUPER_SPEEDS = new Set(['superSpeedGen1', 'superSpeedGen1x2', 'superSpeedPlusGen2x1', 'superSpeedPlusGen2x2']);

export function speedCounts(snapshot: BusSnapshot | null): SpeedCounts {
  const counts = { usb2: 0, usb3: 0, usb4: 0 };
  for (const { device } of flattenDevices(snapshot)) {
    if (device.usb4Tunneled === true) counts.usb4 += 1;
    else if (SUPER_SPEEDS.has(device.speed)) counts.usb3 += 1;
    else counts.usb2 += 1;
  }
  return counts;
}

export function problemDeviceCount(snapshot: BusSnapshot | null): number {
  return flattenDevices(snapshot).filter((r) => isProblemCode(r.device.problemCode)).length;
}

interface PowerSums {
  declared: number | null;
  budget: number | null;
  unread: number;
  utilization: number | null;
}

export function powerSums(hubs: HubPowerFacts[]): PowerSums {
  let declared: number | null = null;
  let budget: number | null = null;
  let unread = 0;
  for (const h of hubs) {
    const d = h.budget?.declaredLoadMa?.value;
    const b = h.budget?.totalBudgetMa?.value;
    if (typeof d === 'number') declared = (declared ?? 0) + d;
    if (typeof b === 'number') budget = (budget ?? 0) + b;
    unread += h.budget?.unknownConsumers ?? 0;
  }
  const utilization = declared !== null && budget !== null && budget !== 0 ? Math.round((declared / budget) * 100) : null;
  return { declared, budget, unread, utilization };
}

interface TalkerRow {
  deviceId: string;
  name: string;
  bytesPerS: number;
  pct: number;
}

export function topTalkerRows(
  talkers: Array<{ deviceId: string; bytesPerS: number }>,
  snapshot: BusSnapshot | null,
): TalkerRow[] {
  const first = talkers.slice(0, 5);
  const peak = Math.max(0, ...first.map((t) => t.bytesPerS));
  const names = new Map(flattenDevices(snapshot).map((r) => [r.device.stableId, deviceDisplayName(r.device)]));
  return first.map((t) => ({
    deviceId: t.deviceId,
    name: names.get(t.deviceId) ?? t.deviceId,
    bytesPerS: t.bytesPerS,
    pct: peak > 0 ? Math.round((t.bytesPerS / peak) * 100) : 0,
  }));
}
