import { lazy, type ComponentType } from 'react';
import { Construction } from 'lucide-react';
import { tr } from '../shell/i18n';
import { VIEW_IDS, type ViewId } from '../stores/appStore';
import { viewInfo } from '../chrome/views';
import { EmptyState, ViewHeader } from '../widgets/widgets';
import { OverviewView } from './overview/OverviewView';

// The overview is the first screen and comes with the page; every other view is loaded
// the first time it is shown, so the page starts with only what it draws first.
const lazyView = (load: () => Promise<ComponentType>) => lazy(() => load().then((View) => ({ default: View })));

function placeholder(id: ViewId): ComponentType {
  function ViewPlaceholder() {
    const info = viewInfo(id);
    return (
      <section data-view={id} aria-label={info.label}>
        <ViewHeader title={info.label} description={info.description} />
        <EmptyState
          icon={<Construction size={24} aria-hidden="true" />}
          title={tr('Diese Ansicht ist noch im Aufbau', 'This view is still being built')}
          description={info.description}
        />
      </section>
    );
  }
  ViewPlaceholder.displayName = `View(${id})`;
  return ViewPlaceholder;
}

const BUILT: Partial<Record<ViewId, ComponentType>> = {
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

export const VIEW_COMPONENTS = Object.fromEntries(VIEW_IDS.map((id) => [id, BUILT[id] ?? placeholder(id)])) as Record<
  ViewId,
  ComponentType
>;
