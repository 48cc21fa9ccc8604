import type { UsbDevice } from '../../../shell/types';
import type { FlatDeviceRow } from '../model';

let n = 0;

/** A device-list row as the backend answers it, with the given changes. */
export function flatRow(
  over: Partial<Omit<FlatDeviceRow, 'device'>> = {},
  device: Partial<FlatDeviceRow['device']> = {},
): FlatDeviceRow {
  n += 1;
  const d: UsbDevice & { problemCode?: number | null } = {
    stableId: `s-${n}`,
    identityConfidence: 'serial',
    instanceId: null,
    vid: 0x05ac,
    pid: 0x1000 + n,
    category: 'other',
    manufacturer: null,
    product: null,
    serialNumber: null,
    vendorName: null,
    productName: null,
    speed: 'highSpeed',
    capableSpeed: 'highSpeed',
    problemCode: null,
    childHub: null,
    ...device,
  };
  return {
    device: d,
    controllerId: 'c1',
    controllerName: 'XHCI',
    hubInstanceId: 'root',
    hubKind: 'usb3',
    portNumber: 1,
    portKey: { controllerId: 'c1', portChain: [1] },
    depth: 1,
    isTypeC: null,
    companion: null,
    displayName: `Device ${n}`,
    vendorName: null,
    category: device.category ?? 'other',
    subCategories: [],
    categoryEvidence: 'deviceClass',
    ...over,
  };
}
