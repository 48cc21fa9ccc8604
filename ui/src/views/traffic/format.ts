import { tr } from '../../shell/i18n';
import { formatDecimal } from '../../widgets/format';

const BYTE_UNITS = ['B', 'kB', 'MB', 'GB', 'TB'] as const;

/** Bytes in decimal steps up to TB; no decimal for B or from 100 up, else one. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${formatDecimal(value, digits)} ${BYTE_UNITS[unit]}`;
}

export const formatRate = (bytesPerSecond: number): string => `${formatBytes(bytesPerSecond)}/s`;

export const formatPercent = (value: number): string => `${formatDecimal(value, 1)} %`;

export function formatCount(value: number): string {
  if (value >= 1_000_000) return `${formatDecimal(value / 1_000_000, 1)} ${tr('Mio.', 'M')}`;
  if (value >= 10_000) return `${formatDecimal(value / 1000, 0)} ${tr('Tsd.', 'k')}`;
  return String(Math.trunc(value));
}
