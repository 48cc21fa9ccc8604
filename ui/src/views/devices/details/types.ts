export type {
  Span,
  DescriptorError,
  DeviceDescriptor,
  RawDescriptor,
  Endpoint,
  AlternateSetting,
  InterfaceGroup,
  InterfaceAssociation,
  ConfigurationTree,
  ConfigurationView,
  BosCapability,
  Bos,
  DeviceString,
  HidInterface,
  ParsedDescriptors,
  OperatesUnder,
  PdCapabilityFacts,
  TypeCFacts,
  ConnectionFacts,
  DeviceDetails,
} from '../../../ipc/wire/deviceDetails';

export type HexSource =
  { kind: 'device' } | { kind: 'configuration'; index: number } | { kind: 'bos' } | { kind: 'string'; index: number };

export type DetailTab = 'overview' | 'descriptors' | 'bos' | 'usbC' | 'hid' | 'strings' | 'connection' | 'hex';
