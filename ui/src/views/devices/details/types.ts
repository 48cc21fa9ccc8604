export type HexSource =
  { kind: 'device' } | { kind: 'configuration'; index: number } | { kind: 'bos' } | { kind: 'string'; index: number };

export type DetailTab = 'overview' | 'descriptors' | 'bos' | 'usbC' | 'hid' | 'strings' | 'connection' | 'hex';
