import type { ComponentType } from 'react';
import { Construction } from 'lucide-react';
import { tr } from '../shell/i18n';
import { VIEW_IDS, type ViewId } from '../stores/appStore';
import { viewInfo } from '../chrome/views';
import { EmptyState, ViewHeader } from '../widgets/widgets';
import { DevicesView } from './devices/DevicesView';
import { DiagnosticsView } from './diagnostics/DiagnosticsView';
import { HistoryView } from './history/HistoryView';
import { EventsView } from './events/EventsView';
import { TrafficView } from './traffic/TrafficView';
import { OverviewView } from './overview/OverviewView';
import { PowerView } from './power/PowerView';
import { TopologyView } from './topology/TopologyView';
import { SettingsView } from './settings/SettingsView';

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
  devices: DevicesView,
  traffic: TrafficView,
  events: EventsView,
  history: HistoryView,
  diagnostics: DiagnosticsView,
  overview: OverviewView,
  topology: TopologyView,
  power: PowerView,
  settings: SettingsView,
};

export const VIEW_COMPONENTS = Object.fromEntries(VIEW_IDS.map((id) => [id, BUILT[id] ?? placeholder(id)])) as Record<
  ViewId,
  ComponentType
>;
