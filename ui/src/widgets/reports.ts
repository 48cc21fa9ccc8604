import { tr } from '../shell/i18n';
import type { ReportKind } from '../stores/otherStores';

export const REPORT_KINDS: ReportKind[] = [
  'deviceList',
  'topology',
  'powerReport',
  'trafficReport',
  'eventLog',
  'diagnosticsReport',
  'systemSnapshot',
];

export const REPORT_LABELS = (): Record<ReportKind, string> => ({
  deviceList: tr('Geräteliste', 'Device list'),
  topology: tr('Topologie', 'Topology'),
  powerReport: tr('Energiebericht', 'Power report'),
  trafficReport: tr('Datenverkehr', 'Traffic'),
  eventLog: tr('Ereignisprotokoll', 'Event log'),
  diagnosticsReport: tr('Diagnosebericht', 'Diagnostics report'),
  systemSnapshot: tr('System-Snapshot', 'System snapshot'),
});
