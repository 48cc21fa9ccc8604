import { Activity, Bell, Cable, LayoutDashboard, Network, Settings, Stethoscope, Timer, Zap, type LucideIcon } from 'lucide-react';
import { tr } from '../shell/i18n';
import type { ReportKind } from '../stores/otherStores';
import { VIEW_IDS, type ViewId } from '../stores/appStore';

export interface ViewInfo {
  id: ViewId;
  label: string;
  description: string;
  icon: LucideIcon;
}

const VIEW_TABLE: Record<ViewId, { icon: LucideIcon; label: [string, string]; description: [string, string] }> = {
  overview: {
    icon: LayoutDashboard,
    label: ['Übersicht', 'Overview'],
    description: ['Gesamtzustand der USB-Infrastruktur auf einen Blick', 'State of the USB infrastructure at a glance'],
  },
  devices: {
    icon: Cable,
    label: ['Geräte', 'Devices'],
    description: ['Alle angeschlossenen Geräte mit Details', 'All connected devices with details'],
  },
  topology: {
    icon: Network,
    label: ['Topologie', 'Topology'],
    description: ['Controller, Hubs und Ports als Baum', 'Controllers, hubs and ports as a tree'],
  },
  power: {
    icon: Zap,
    label: ['Energie', 'Power'],
    description: ['Energieversorgung, Budgets und Ladeleistung', 'Power supply, budgets and charging power'],
  },
  traffic: {
    icon: Activity,
    label: ['Datenverkehr', 'Traffic'],
    description: ['Datendurchsatz je Gerät und Controller', 'Throughput per device and controller'],
  },
  history: {
    icon: Timer,
    label: ['Chronik', 'History'],
    description: ['Welches Gerät wann wo angeschlossen war', 'Which device was connected where and when'],
  },
  events: {
    icon: Bell,
    label: ['Ereignisse', 'Events'],
    description: ['Verbindungs- und Fehlerereignisse in Echtzeit', 'Connection and error events in real time'],
  },
  diagnostics: {
    icon: Stethoscope,
    label: ['Diagnose', 'Diagnostics'],
    description: ['Erkannte Probleme mit Datengrundlage und Empfehlung', 'Detected issues with evidence and recommendation'],
  },
  settings: {
    icon: Settings,
    label: ['Einstellungen', 'Settings'],
    description: ['Darstellung, Erfassung und Datenhaltung', 'Appearance, capture and data storage'],
  },
};

export function viewInfo(id: string): ViewInfo {
  const row = (VIEW_TABLE as Record<string, (typeof VIEW_TABLE)[ViewId] | undefined>)[id];
  if (!row) throw new Error(`Unbekannte View: ${id}`);
  return { id: id as ViewId, icon: row.icon, label: tr(...row.label), description: tr(...row.description) };
}

export const VIEWS = (): ViewInfo[] => VIEW_IDS.map((id) => viewInfo(id));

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

export type ShortcutGroup = 'navigation' | 'view' | 'actions';

export interface Shortcut {
  keys: string[];
  description: string;
  group: ShortcutGroup;
}

export const SHORTCUT_GROUPS = (): Array<{ id: ShortcutGroup; label: string }> => [
  { id: 'navigation', label: tr('Navigation', 'Navigation') },
  { id: 'view', label: tr('Ansicht', 'View') },
  { id: 'actions', label: tr('Aktionen', 'Actions') },
];

export const SHORTCUTS = (): Shortcut[] => [
  { keys: ['Strg', 'K'], description: tr('Befehlspalette öffnen', 'Open command palette'), group: 'navigation' },
  {
    keys: ['Strg', 'P'],
    description: tr('Befehlspalette öffnen (zweite Belegung)', 'Open command palette (second binding)'),
    group: 'navigation',
  },
  {
    keys: ['Strg', '1 … 9'],
    description: tr('Zur Ansicht in der Seitenleiste springen', 'Jump to the view in the sidebar'),
    group: 'navigation',
  },
  { keys: ['Strg', ','], description: tr('Einstellungen öffnen', 'Open settings'), group: 'navigation' },
  { keys: ['Strg', 'B'], description: tr('Seitenleiste ein- und ausklappen', 'Collapse or expand the sidebar'), group: 'view' },
  { keys: ['Strg', 'F'], description: tr('Suche der Ansicht fokussieren', 'Focus the view search'), group: 'view' },
  { keys: ['Strg', '/'], description: tr('Diese Übersicht zeigen', 'Show this overview'), group: 'view' },
  { keys: ['F1'], description: tr('Handbuch öffnen', 'Open the manual'), group: 'view' },
  { keys: ['Esc'], description: tr('Dialoge, Menüs und Panels schließen', 'Close dialogs, menus and panels'), group: 'view' },
  { keys: ['Strg', 'E'], description: tr('Export-Dialog öffnen', 'Open export dialog'), group: 'actions' },
  { keys: ['F5'], description: tr('Bus neu einlesen', 'Rescan bus'), group: 'actions' },
  { keys: ['Strg', 'R'], description: tr('Bus neu einlesen (zweite Belegung)', 'Rescan bus (second binding)'), group: 'actions' },
  { keys: ['Strg', 'Klick'], description: tr('Gerät in den Vergleich nehmen', 'Add device to comparison'), group: 'actions' },
];
