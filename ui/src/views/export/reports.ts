import { tr } from '../../shell/i18n';
import type { ViewId } from '../../shell/viewIds';
import type { ExportKind } from '../../shell/wire.gen';

// The page's one table of report kinds: in the order the export dialog, the schedule editor
// and the palette list them, each with its name, what it holds, and the views that export it
// with Ctrl+E. Everything else about the kinds is read from here.

interface Report {
  label: [de: string, en: string];
  description: [de: string, en: string];
  views: readonly ViewId[];
}

const REPORTS: Record<ExportKind, Report> = {
  deviceList: {
    label: ['Geräteliste', 'Device list'],
    description: [
      'Alle verbundenen Geräte mit Port, Geschwindigkeit und Stromaufnahme.',
      'All connected devices with port, speed and power draw.',
    ],
    views: ['overview', 'devices'],
  },
  deviceDetail: {
    label: ['Gerätedetails', 'Device details'],
    description: ['Ein Gerät mit allen Deskriptoren und Konfigurationen.', 'One device with all descriptors and configurations.'],
    views: [],
  },
  topology: {
    label: ['Topologie', 'Topology'],
    description: ['Der Baum aus Controllern, Hubs und Geräten.', 'The tree of controllers, hubs and devices.'],
    views: ['topology'],
  },
  powerReport: {
    label: ['Energiebericht', 'Power report'],
    description: [
      'Systemwerte und die Budgetrechnung je Hub, jeweils mit Herkunft.',
      'System values and the budget calculation per hub, each with its source.',
    ],
    views: ['power'],
  },
  trafficReport: {
    label: ['Datenverkehr', 'Traffic'],
    description: ['Datenvolumen je Gerät und die aktivsten Geräte.', 'Data volume per device and the most active devices.'],
    views: ['traffic'],
  },
  eventLog: {
    label: ['Ereignisprotokoll', 'Event log'],
    description: ['Die Kette der An- und Abmeldungen.', 'The chain of connect and disconnect events.'],
    views: ['events'],
  },
  diagnosticsReport: {
    label: ['Diagnosebericht', 'Diagnostics report'],
    description: ['Die offenen Befunde mit ihrer Datengrundlage.', 'The open findings with their underlying data.'],
    views: ['diagnostics'],
  },
  systemSnapshot: {
    label: ['System-Snapshot', 'System snapshot'],
    description: [
      'Alles zusammen — das Artefakt für eine Supportanfrage. Seriennummern sind dabei maskiert.',
      'Everything together — the artifact for a support request. Serial numbers are masked.',
    ],
    views: ['settings'],
  },
};

const rows = Object.entries(REPORTS) as [ExportKind, Report][];

/** Every kind, in the table's order. */
export const EXPORT_KINDS: ExportKind[] = rows.map(([kind]) => kind);

/** The kinds that stand for a whole view's report (every kind but one device's details). */
export type ReportKind = Exclude<ExportKind, 'deviceDetail'>;

/** The whole-view reports, in the table's order (what the palette offers). */
export const REPORT_KINDS: ReportKind[] = EXPORT_KINDS.filter((kind): kind is ReportKind => kind !== 'deviceDetail');

export const KIND_LABELS = (): Record<ExportKind, string> =>
  Object.fromEntries(rows.map(([kind, r]) => [kind, tr(...r.label)])) as Record<ExportKind, string>;

export const KIND_DESCRIPTIONS = (): Record<ExportKind, string> =>
  Object.fromEntries(rows.map(([kind, r]) => [kind, tr(...r.description)])) as Record<ExportKind, string>;

/** The report each view exports with Ctrl+E. */
export const REPORT_FOR_VIEW: Partial<Record<ViewId, ReportKind>> = Object.fromEntries(
  rows.flatMap(([kind, r]) => r.views.map((view) => [view, kind])),
);
