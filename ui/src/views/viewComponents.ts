import type { ComponentType } from 'react';
import type { ViewId } from '../stores/appStore';
import { DevicesView } from './devices/DevicesView';
import { DiagnosticsView } from './diagnostics/DiagnosticsView';
import { HistoryView } from './history/HistoryView';
import { EventsView } from './events/EventsView';
import { TrafficView } from './traffic/TrafficView';
import { OverviewView } from './overview/OverviewView';
import { PowerView } from './power/PowerView';
import { TopologyView } from './topology/TopologyView';
import { SettingsView } from './settings/SettingsView';

/** The component of each view, by its id. */
export const VIEW_COMPONENTS: Record<ViewId, ComponentType> = {
  overview: OverviewView,
  devices: DevicesView,
  topology: TopologyView,
  power: PowerView,
  traffic: TrafficView,
  history: HistoryView,
  events: EventsView,
  diagnostics: DiagnosticsView,
  settings: SettingsView,
};
