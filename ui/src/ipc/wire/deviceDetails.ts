// The device details record as the backend sends it, as far as the pane reads it.

export type {
  AlternateSetting,
  Bos,
  BosCapability,
  ConfigurationTree,
  ConfigurationView,
  ConnectionFacts,
  DescriptorError,
  DeviceDescriptor,
  DeviceDetails,
  DeviceString,
  Endpoint,
  HidInterface,
  InterfaceAssociation,
  InterfaceGroup,
  OperatesUnder,
  ParsedDescriptors,
  PdCapabilityFacts,
  RawDescriptor,
  Span,
  TypeCFacts,
} from '../../shell/wire.gen';
