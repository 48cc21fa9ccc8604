import { tr } from '../../shell/i18n';
import { budgetLevel } from '../../stores/powerStore';
import { formatDecimal, formatVolts, formatWatts } from '../../widgets/format';
import type { HubPowerFacts } from '../../shell/wire.gen';

/** Milliamperes as amperes with two decimals. */
export const formatAmps = (milliamps: number): string => `${formatDecimal(milliamps / 1000, 2)} A`;

/** One offer word of a Power Delivery source: a fixed supply decoded, anything else in hex. */
export function decodeFixedPdo(word: number): string {
  const w = word >>> 0;
  if (w >>> 30 !== 0) return `0x${w.toString(16).toUpperCase().padStart(8, '0')}`;
  const mv = ((w >>> 10) & 0x3ff) * 50;
  const ma = (w & 0x3ff) * 10;
  return `${formatVolts(mv)} · ${formatAmps(ma)} · ${formatWatts((mv * ma) / 1000)}`;
}

export function batteryStatusLabel(status: string): string {
  switch (status) {
    case 'charging':
      return tr('lädt', 'charging');
    case 'discharging':
      return tr('entlädt', 'discharging');
    case 'idle':
      return tr('voll', 'full');
    case 'notPresent':
      return tr('kein Akku', 'no battery');
    default:
      return status;
  }
}

export const overBudgetCount = (hubs: HubPowerFacts[]): number =>
  hubs.filter((h) => budgetLevel(h.budget?.utilizationPct?.value) === 'over').length;

export function powerHeaderDescription(over: number): string {
  if (over === 0) return tr('Energie von System und Bus', 'Power of the system and the bus');
  return over === 1
    ? tr(`${over} Hub über dem Budget`, `${over} hub over budget`)
    : tr(`${over} Hubs über dem Budget`, `${over} hubs over budget`);
}

/** The 1-based index of the selected offer line, or null when none is selected. */
export function selectedPdoLine(index: number | null | undefined, count: number): number | null {
  return typeof index === 'number' && index >= 1 && index <= count ? index : null;
}
