import type { ObservationRow, RecordedDeviceRow } from '../../shell/wire.gen';
// Rows for the tests of this folder.

export const H = 3_600_000;
export const D = 24 * H;
export const NOW = new Date(2026, 5, 15, 12, 0).getTime();

export function recorded(over: Partial<RecordedDeviceRow> = {}): RecordedDeviceRow {
  return {
    deviceId: 'dev-a',
    identityConfidence: 'serial',
    isHub: false,
    lastSpeed: null,
    observationCount: 1,
    vid: 0x046d,
    pid: 0xc52b,
    serialNumber: null,
    manufacturer: null,
    product: null,
    vendorName: null,
    productName: null,
    category: 'other',
    customName: null,
    lastControllerId: '1',
    lastPortChain: '1',
    firstSeenMs: NOW - 10 * D,
    lastSeenMs: NOW - D,
    totalConnections: 1,
    totalConnectedMs: H,
    openSinceMs: null,
    ...over,
  };
}

export function obs(over: Partial<ObservationRow> = {}): ObservationRow {
  return {
    observationId: 1,
    deviceId: 'dev-a',
    controllerId: '1',
    portChain: '1',
    connectedAtMs: NOW - 2 * H,
    disconnectedAtMs: NOW - H,
    speed: 'highSpeed',
    origin: 'live',
    portChanged: false,
    previousControllerId: null,
    previousPortChain: null,
    ...over,
  };
}
