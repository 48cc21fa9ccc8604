import type { DeviceDetails, Qualified } from '../../../shell/wire.gen';

const q = <T>(value: T | null): Qualified<T> => ({
  value,
  quality: value === null ? 'unavailable' : 'reported',
  source: 'computed',
  note: null,
});

/** A details record of a plain high-speed device with one configuration, with the given changes. */
export function details(id: string, over: Partial<DeviceDetails> = {}): DeviceDetails {
  return {
    stableId: id,
    displayName: `Device ${id}`,
    manufacturer: 'ACME',
    vid: 0x1234,
    pid: 0x5678,
    category: 'other',
    isComposite: false,
    speed: 'highSpeed',
    capableSpeed: 'highSpeed',
    connection: {
      status: 'connected',
      portKey: { controllerId: 'c1', portChain: [2] },
      portPath: '1-2',
      deviceAddress: 3,
      currentConfigurationValue: 1,
      instanceId: null,
      containerId: null,
      isHub: false,
      problemCode: null,
    },
    descriptors: {
      device: {
        bcdUsb: 0x0200,
        bDeviceClass: 0,
        bDeviceSubClass: 0,
        bDeviceProtocol: 0,
        bMaxPacketSize0: 64,
        idVendor: 0x1234,
        idProduct: 0x5678,
        bcdDevice: 0x0100,
        iManufacturer: 1,
        iProduct: 2,
        iSerialNumber: 0,
        bNumConfigurations: 1,
        span: { start: 0, len: 18 },
      },
      deviceError: null,
      deviceRaw: Array.from({ length: 18 }, (_, i) => i),
      configurations: [{ index: 0, tree: null, error: null, isActive: true, maxPowerMa: q(100), raw: [9, 2, 9, 0] }],
      declaredConfigurationCount: 1,
      bos: null,
      bosError: null,
      bosRaw: null,
      bosExpected: false,
      languageIds: [0x0409],
      strings: [],
      hid: [],
      notes: [],
    },
    typeC: {
      connector: { isTypeC: null, isUserConnectable: null, companionPortPath: null },
      pd: {
        capability: null,
        consumer: null,
        provider: null,
        contract: {
          voltageMv: q<number>(null),
          currentMa: q<number>(null),
          powerMw: q<number>(null),
          selectedPdoIndex: q<number>(null),
          sourcePdos: q<unknown[]>(null),
        },
      },
      billboard: null,
    },
    ...over,
  };
}
