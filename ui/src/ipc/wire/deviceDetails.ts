// The device details record as the backend sends it, as far as the pane reads it.

import type { Qualified, Speed } from '../../shell/types';

export interface Span {
  start: number;
  len: number;
}

export type DescriptorError =
  | { kind: 'truncated'; at: number }
  | { kind: 'badLength'; bLength: number; index: number }
  | { kind: 'typeMismatch'; expected: number; got: number }
  | { kind: 'totalLengthExceedsBuffer' }
  | { kind: 'tooManyDescriptors' };

export interface DeviceDescriptor {
  bcdUsb: number;
  bDeviceClass: number;
  bDeviceSubClass: number;
  bDeviceProtocol: number;
  bMaxPacketSize0: number;
  idVendor: number;
  idProduct: number;
  bcdDevice: number;
  iManufacturer: number;
  iProduct: number;
  iSerialNumber: number;
  bNumConfigurations: number;
}

export interface RawDescriptor {
  descriptorType: number;
  bytes: number[];
  span: Span;
}

export interface Endpoint {
  bEndpointAddress: number;
  direction: 'in' | 'out';
  transferType: string;
  maxPacketSize: number;
  additionalTransactions: number;
  bInterval: number;
  companion: { bMaxBurst: number; wBytesPerInterval: number; span: Span } | null;
  span: Span;
}

export interface AlternateSetting {
  bAlternateSetting: number;
  bInterfaceClass: number;
  bInterfaceSubClass: number;
  bInterfaceProtocol: number;
  endpoints: Endpoint[];
  extra: RawDescriptor[];
  span: Span;
}

export interface InterfaceGroup {
  bInterfaceNumber: number;
  alternates: AlternateSetting[];
}

export interface InterfaceAssociation {
  bFirstInterface: number;
  bInterfaceCount: number;
  bFunctionClass: number;
  bFunctionSubClass: number;
  bFunctionProtocol: number;
  span: Span;
}

export interface ConfigurationTree {
  bConfigurationValue: number;
  bNumInterfaces: number;
  isSelfPowered: boolean;
  supportsRemoteWakeup: boolean;
  bMaxPowerRaw: number;
  truncated: boolean;
  associations: InterfaceAssociation[];
  interfaces: InterfaceGroup[];
  extra: RawDescriptor[];
  stoppedAt: DescriptorError | null;
}

export interface ConfigurationView {
  index: number;
  tree: ConfigurationTree | null;
  error: string | null;
  isActive: boolean;
  maxPowerMa: Qualified<number>;
  raw: number[];
}

export interface BosCapability {
  type: string;
  span: Span;
  [field: string]: unknown;
}

export interface Bos {
  declaredCapabilityCount: number;
  truncated: boolean;
  capabilities: BosCapability[];
}

export interface DeviceString {
  index: number;
  languageId: number | null;
  text: string | null;
  error: string | null;
  role: string | null;
  raw: number[];
}

export interface HidInterface {
  interfaceNumber: number;
  alternateSetting: number;
  classDescriptor: { bcdHid: number; bCountryCode: number; [k: string]: unknown } | null;
  classDescriptorError: string | null;
  reportDescriptorLength: number | null;
  reportItems: Array<{ itemType: string; tag: number; value: number | null; depth: number }>;
}

export interface ParsedDescriptors {
  device: DeviceDescriptor | null;
  deviceError: string | null;
  deviceRaw: number[];
  configurations: ConfigurationView[];
  declaredConfigurationCount: number;
  bos: Bos | null;
  bosError: string | null;
  bosRaw: number[] | null;
  bosExpected: boolean;
  languageIds: number[];
  strings: DeviceString[];
  hid: HidInterface[];
  notes: Array<{ message: string; [k: string]: unknown }>;
}

export interface OperatesUnder {
  usbPowerDelivery: boolean;
  batteryCharging: boolean;
  typeCCurrent: boolean;
}

export interface PdCapabilityFacts {
  supportsPowerDelivery: boolean;
  supportsTypeCCurrent: boolean;
  supportsBatteryCharging: boolean;
  supportsChargingPolicy: boolean;
  isConsumer: boolean;
  isProvider: boolean;
  poweredByAc: boolean;
  poweredByBattery: boolean;
  batteryCount: number;
  poweredByOther: boolean;
  usesVbus: boolean;
  powerDeliveryVersion: string | null;
  typeCVersion: string | null;
}

export interface TypeCFacts {
  connector: { isTypeC: boolean | null; isUserConnectable: boolean | null; companionPortPath: string | null };
  pd: {
    capability: PdCapabilityFacts | null;
    consumer: {
      summary: string;
      facts: {
        minVoltageMv: Qualified<number>;
        maxVoltageMv: Qualified<number>;
        maxOperatingPowerMw: Qualified<number>;
        peakOperatingPowerMw: Qualified<number>;
        peakPowerTimeMs: Qualified<number>;
      };
      operatesUnder: OperatesUnder;
    } | null;
    provider: { operatesUnder: OperatesUnder; declaredPdoCount: number; powerDataObjects: number[] } | null;
    contract: {
      voltageMv: Qualified<number>;
      currentMa: Qualified<number>;
      powerMw: Qualified<number>;
      selectedPdoIndex: Qualified<number>;
      sourcePdos: Qualified<unknown[]>;
    };
  };
  billboard: {
    enumeratedAsBillboard: boolean;
    failedModes: unknown[];
    allModes: Array<{ svid: number; alternateMode: number; label: string; state: string }>;
    summary: string;
    recommendationKeys: string[];
  } | null;
}

export interface ConnectionFacts {
  status: string;
  portPath: string;
  deviceAddress: number;
  currentConfigurationValue: number;
  instanceId: string | null;
  containerId: string | null;
  isHub: boolean;
  problemCode: number | null;
}

export interface DeviceDetails {
  stableId: string;
  displayName: string;
  manufacturer: string | null;
  vid: number;
  pid: number;
  category: string;
  isComposite: boolean;
  speed: Speed;
  capableSpeed: Speed;
  connection: ConnectionFacts;
  descriptors: ParsedDescriptors;
  typeC: TypeCFacts;
}
