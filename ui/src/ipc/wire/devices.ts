// The device list as the backend answers it.

export type { FlatDeviceRow } from '../../shell/wire.gen';
