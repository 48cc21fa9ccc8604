import { currentLanguage, tr } from '../shell/i18n';
import type { PortKey, Speed, UsbDevice } from '../shell/wire.gen';

/**
 * The number with exactly `digits` decimals: the nearest such number to the value as stored,
 * an exact tie going away from zero; a decimal comma in German, no thousands separators.
 */
export function formatDecimal(value: number, digits = 1): string {
  if (!Number.isFinite(value) || Math.abs(value) >= 1e21) return String(value);
  // toFixed rounds the exact binary value and breaks ties towards the larger magnitude.
  let text = Math.abs(value).toFixed(digits);
  if (value < 0 && /[1-9]/.test(text)) text = `-${text}`;
  return currentLanguage() === 'de' ? text.replace('.', ',') : text;
}

export function pluralize(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export const formatVolts = (millivolts: number, digits = 1): string => `${formatDecimal(millivolts / 1000, digits)} V`;
export const formatWatts = (milliwatts: number, digits = 1): string => `${formatDecimal(milliwatts / 1000, digits)} W`;

export const hex4 = (n: number): string => n.toString(16).toUpperCase().padStart(4, '0');

const vidPidText = (device: Pick<UsbDevice, 'vid' | 'pid'>): string => `VID 0x${hex4(device.vid)} / PID 0x${hex4(device.pid)}`;

export function deviceDisplayName(device: Pick<UsbDevice, 'vid' | 'pid' | 'product' | 'productName'>): string {
  return device.product ?? device.productName ?? vidPidText(device);
}

export const portText = (portKey: PortKey): string => `Port ${portKey.portChain.join('.')}`;

export function speedLabel(speed: Speed | string): string {
  switch (speed) {
    case 'lowSpeed':
      return 'Low-Speed';
    case 'fullSpeed':
      return 'Full-Speed';
    case 'highSpeed':
      return 'High-Speed';
    case 'superSpeedGen1':
      return 'SuperSpeed 5 Gbit/s';
    case 'superSpeedGen1x2':
      return tr('SuperSpeed 10 Gbit/s (2 Lanes)', 'SuperSpeed 10 Gbit/s (2 lanes)');
    case 'superSpeedPlusGen2x1':
      return 'SuperSpeed+ 10 Gbit/s';
    case 'superSpeedPlusGen2x2':
      return 'SuperSpeed+ 20 Gbit/s';
    default:
      return tr('Unbekannt', 'Unknown');
  }
}

export function speedRate(speed: Speed | string): string {
  switch (speed) {
    case 'lowSpeed':
      return tr('1,5 Mbit/s', '1.5 Mbit/s');
    case 'fullSpeed':
      return '12 Mbit/s';
    case 'highSpeed':
      return '480 Mbit/s';
    case 'superSpeedGen1':
      return '5 Gbit/s';
    case 'superSpeedGen1x2':
    case 'superSpeedPlusGen2x1':
      return '10 Gbit/s';
    case 'superSpeedPlusGen2x2':
      return '20 Gbit/s';
    default:
      return '—';
  }
}

export function categoryLabel(category: string): string {
  const labels: Record<string, [string, string]> = {
    storage: ['Massenspeicher', 'Mass storage'],
    cardReader: ['Kartenleser', 'Card reader'],
    audio: ['Audio', 'Audio'],
    video: ['Video', 'Video'],
    camera: ['Kamera', 'Camera'],
    hid: ['Eingabegerät', 'Input device'],
    keyboard: ['Tastatur', 'Keyboard'],
    mouse: ['Maus', 'Mouse'],
    network: ['Netzwerk', 'Network'],
    serial: ['Seriell', 'Serial'],
    printer: ['Drucker', 'Printer'],
    bluetooth: ['Bluetooth', 'Bluetooth'],
    hub: ['Hub', 'Hub'],
    billboard: ['Billboard', 'Billboard'],
    vendor: ['Herstellerspezifisch', 'Vendor-specific'],
    other: ['Sonstiges', 'Other'],
  };
  const pair = labels[category] ?? ['Unbekannt', 'Unknown'];
  return tr(pair[0], pair[1]);
}
