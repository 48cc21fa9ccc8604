import { lazy, type ComponentType } from 'react';
import type { ViewId } from '../stores/appStore';
import { OverviewView } from './overview/OverviewView';

// The overview is the first screen and comes with the page; every other view is loaded
// the first time it is shown, so the page starts with only what it draws first.
const lazyView = (load: () => Promise<ComponentType>) => lazy(() => load().then((View) => ({ default: View })));

/** The component of each view, by its id. */
export const VIEW_COMPONENTS: Record<ViewId, ComponentType> = {
  overview: OverviewView,
  devices: lazyView(() => import('./devices/DevicesView').then((m) => m.DevicesView)),
  topology: lazyView(() => import('./topology/TopologyView').then((m) => m.TopologyView)),
  power: lazyView(() => import('./power/PowerView').then((m) => m.PowerView)),
  traffic: lazyView(() => import('./traffic/TrafficView').then((m) => m.TrafficView)),
  history: lazyView(() => import('./history/HistoryView').then((m) => m.HistoryView)),
  events: lazyView(() => import('./events/EventsView').then((m) => m.EventsView)),
  diagnostics: lazyView(() => import('./diagnostics/DiagnosticsView').then((m) => m.DiagnosticsView)),
  settings: lazyView(() => import('./settings/SettingsView').then((m) => m.SettingsView)),
};
