import { device as usbDevice } from '../../../../tests/helpers';
import type { FlatDeviceRow } from '../../../shell/wire.gen';

let n = 0;

/** A device-list row as the backend answers it, with the given changes. */
export function flatRow(
  over: Partial<Omit<FlatDeviceRow, 'device'>> = {},
  device: Partial<FlatDeviceRow['device']> = {},
): FlatDeviceRow {
  n += 1;
  const d = usbDevice({
    stableId: `s-${n}`,
    vid: 0x05ac,
    pid: 0x1000 + n,
    ...device,
  });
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
