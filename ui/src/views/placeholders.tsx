import type { ComponentType } from 'react';
import { Construction } from 'lucide-react';
import { tr } from '../shell/i18n';
import { VIEW_IDS, type ViewId } from '../stores/appStore';
import { viewInfo } from '../chrome/views';
import { EmptyState, ViewHeader } from '../widgets/widgets';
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

export const VIEW_COMPONENTS = {
  ...(Object.fromEntries(VIEW_IDS.map((id) => [id, placeholder(id)])) as Record<ViewId, ComponentType>),
  settings: SettingsView,
};
