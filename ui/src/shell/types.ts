// The records the backend sends, as far as the page reads them.

export type {
  AppConfig,
  AppInfo,
  BusSnapshot,
  CaptureStatus,
  ConfigAnswer,
  DataQuality,
  DeviceEvent,
  DeviceEventKind,
  EventDetail,
  EventFrame,
  PortKey,
  Qualified,
  Speed,
  TrafficCapability,
  UsbController,
  UsbDevice,
  UsbHub,
  UsbPort,
} from './wire.gen';
