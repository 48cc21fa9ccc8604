import type { BusSnapshot, FlatDeviceRow, UsbHub } from './wire.gen';

/** The place of a device on the bus: the leading keys of the program's own flat row. */
type FlatDevice = Pick<
  FlatDeviceRow,
  | 'device'
  | 'controllerId'
  | 'controllerName'
  | 'hubInstanceId'
  | 'hubKind'
  | 'portNumber'
  | 'portKey'
  | 'depth'
  | 'isTypeC'
  | 'companion'
>;

// A snapshot is never changed once read: its rows are walked once and shared by every reader
// (status bar, overview tiles, views), which on a large bus ask for them many times a second.
const flattened = new WeakMap<BusSnapshot, readonly FlatDevice[]>();
const NO_ROWS: readonly FlatDevice[] = Object.freeze([]);

/** Device rows of a snapshot, depth first: a hub device comes right before the devices below it. */
export function flattenDevices(snapshot: BusSnapshot | null | undefined): readonly FlatDevice[] {
  if (!snapshot) return NO_ROWS;
  const known = flattened.get(snapshot);
  if (known) return known;
  const rows: FlatDevice[] = [];
  const walk = (hub: UsbHub, controllerId: string, controllerName: string) => {
    const ports = [...hub.ports].sort((a, b) => a.number - b.number);
    for (const port of ports) {
      const device = port.device;
      if (!device) continue;
      rows.push({
        device,
        controllerId,
        controllerName,
        hubInstanceId: hub.instanceId,
        hubKind: hub.kind,
        portNumber: port.number,
        portKey: port.portKey,
        depth: port.portKey.portChain.length,
        isTypeC: port.isTypeC,
        companion: port.companion,
      });
      if (device.childHub) walk(device.childHub, controllerId, controllerName);
    }
  };
  for (const controller of snapshot.controllers) {
    walk(controller.rootHub, controller.controllerId, controller.name);
  }
  flattened.set(snapshot, rows);
  return rows;
}

interface StatusCounts {
  devices: number;
  controllers: number;
  hubs: number;
}

export function statusCounts(snapshot: BusSnapshot | null | undefined): StatusCounts {
  if (!snapshot) return { devices: 0, controllers: 0, hubs: 0 };
  const rows = flattenDevices(snapshot);
  const childHubs = rows.filter((r) => r.device.childHub !== null).length;
  return {
    devices: rows.length,
    controllers: snapshot.controllers.length,
    hubs: snapshot.controllers.length + childHubs,
  };
}

export function findSelectedDevice(snapshot: BusSnapshot | null | undefined, stableId: string | null): FlatDevice | null {
  if (stableId === null) return null;
  return flattenDevices(snapshot).find((r) => r.device.stableId === stableId) ?? null;
}

/**
 * Whether a device's problem code stands for a fault. 0 means none; 45 marks a device the
 * system remembers but that is not plugged in, which is no fault of a device on a port.
 * Every count of problem devices and every error mark on a device uses this one rule.
 */
export function isProblemCode(code: number | null | undefined): code is number {
  return typeof code === 'number' && code !== 0 && code !== 45;
}
