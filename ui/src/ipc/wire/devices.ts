// The device list as the backend answers it.

import type { PortKey, Speed, UsbDevice } from '../../shell/types';

/** One row of the device list as the backend answers it. */
export interface FlatDeviceRow {
  device: UsbDevice & { capableSpeed?: Speed; problemCode?: number | null };
  controllerId: number;
  controllerName: string;
  hubInstanceId: string;
  hubKind: string;
  portNumber: number;
  portKey: PortKey;
  depth: number;
  isTypeC: boolean | null;
  companion: unknown;
  displayName: string;
  vendorName: string | null;
  category: string;
  subCategories: string[];
  categoryEvidence: string;
}
