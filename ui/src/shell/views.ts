import {
  Activity,
  Bell,
  Cable,
  LayoutDashboard,
  Network,
  Settings,
  Stethoscope,
  Timer,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { tr } from './i18n';
import { VIEW_IDS, type ViewId } from './viewIds';

// The page's views: names, descriptions and icons. A leaf of the page: the views, the
// manual and the chrome all read it.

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
