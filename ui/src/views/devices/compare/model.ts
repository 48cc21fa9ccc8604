import { tr } from '../../../shell/i18n';
import { hex4, speedLabel } from '../../../widgets/format';
import type { FlatDeviceRow } from '../../../shell/wire.gen';

type CompareGroup = 'identity' | 'port' | 'power' | 'descriptor';
export const COMPARE_GROUPS: CompareGroup[] = ['identity', 'port', 'power', 'descriptor'];

export const GROUP_LABELS = (): Record<CompareGroup, string> => ({
  identity: tr('Identität', 'Identity'),
  port: tr('Anschluss', 'Port'),
  power: tr('Energie', 'Power'),
  descriptor: tr('Deskriptor', 'Descriptor'),
});

interface CompareRow {
  group: CompareGroup;
  label: () => string;
  value: (row: FlatDeviceRow) => string | number | null | undefined;
}

const yesNo = (v: boolean | null | undefined): string | null =>
  v === null || v === undefined ? null : v ? tr('ja', 'yes') : tr('nein', 'no');

const lastTwo = (n: number): string => hex4(n).slice(2);

export const COMPARE_ROWS: CompareRow[] = [
  { group: 'identity', label: () => 'Name', value: (r) => r.displayName },
  { group: 'identity', label: () => tr('Hersteller', 'Vendor'), value: (r) => r.vendorName },
  { group: 'identity', label: () => 'VID:PID', value: (r) => `${hex4(r.device.vid)}:${hex4(r.device.pid)}` },
  { group: 'identity', label: () => tr('Seriennummer', 'Serial number'), value: (r) => r.device.serialNumber },
  { group: 'identity', label: () => tr('Kategorie', 'Category'), value: (r) => r.category },
  {
    group: 'identity',
    label: () => tr('Konfidenz der Kennung', 'Identity confidence'),
    value: (r) => r.device.identityConfidence,
  },
  { group: 'port', label: () => 'Controller', value: (r) => r.controllerName },
  { group: 'port', label: () => 'Port', value: (r) => `Port ${r.portKey.portChain.join('.')}` },
  { group: 'port', label: () => tr('Tiefe im Baum', 'Depth in tree'), value: (r) => r.depth },
  { group: 'port', label: () => tr('Hub-Art', 'Hub type'), value: (r) => r.hubKind },
  {
    group: 'port',
    label: () => tr('Geschwindigkeit', 'Speed'),
    value: (r) => (r.device.speed ? speedLabel(r.device.speed) : null),
  },
  {
    group: 'port',
    label: () => tr('Mögliche Geschwindigkeit', 'Capable speed'),
    value: (r) => (r.device.capableSpeed ? speedLabel(r.device.capableSpeed) : null),
  },
  { group: 'port', label: () => tr('Typ-C-Stecker', 'Type-C connector'), value: (r) => yesNo(r.isTypeC) },
  {
    group: 'port',
    label: () => tr('Zustand', 'State'),
    value: (r) => {
      const code = r.device.problemCode;
      if (code === null || code === undefined) return null;
      return code === 0 ? tr('in Ordnung', 'OK') : tr(`Problemcode ${code}`, `Problem code ${code}`);
    },
  },
  {
    group: 'power',
    label: () => tr('Deklarierte Aufnahme', 'Declared draw'),
    value: (r) => {
      const v = r.device.power.declaredMaxMa.value;
      return v === null ? null : `${v} mA`;
    },
  },
  {
    group: 'power',
    label: () => tr('Buspeisung', 'Bus powered'),
    value: (r) => {
      return yesNo(r.device.power.isBusPowered.value);
    },
  },
  {
    group: 'descriptor',
    label: () => 'bcdUSB',
    value: (r) => (typeof r.device.bcdUsb === 'number' ? hex4(r.device.bcdUsb) : null),
  },
  {
    group: 'descriptor',
    label: () => tr('Geräteklasse', 'Device class'),
    value: (r) => (r.device.classTriple ? r.device.classTriple.map(lastTwo).join('/') : null),
  },
  { group: 'descriptor', label: () => 'Composite', value: (r) => yesNo(r.device.isComposite) },
  {
    group: 'descriptor',
    label: () => tr('Konfigurationswert', 'Configuration value'),
    value: (r) => r.device.currentConfigurationValue,
  },
];

const cellText = (v: string | number | null | undefined): string => (v === null || v === undefined || v === '' ? '—' : String(v));

interface ComparedRow {
  row: CompareRow;
  texts: string[];
  differs: boolean;
}

export function compareDevices(rows: FlatDeviceRow[]): ComparedRow[] {
  return COMPARE_ROWS.map((row) => {
    const texts = rows.map((r) => cellText(row.value(r)));
    return { row, texts, differs: new Set(texts).size > 1 };
  });
}
