import { tr } from '../../shell/i18n';
import type { ViewId } from '../../shell/viewIds';
import type { ReportKind } from './model';

// The reports the palette offers, and the one each view exports with Ctrl+E.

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

export const REPORT_FOR_VIEW: Partial<Record<ViewId, ReportKind>> = {
  overview: 'deviceList',
  devices: 'deviceList',
  topology: 'topology',
  power: 'powerReport',
  traffic: 'trafficReport',
  events: 'eventLog',
  diagnostics: 'diagnosticsReport',
  settings: 'systemSnapshot',
};
