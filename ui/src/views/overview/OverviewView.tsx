import { memo, useCallback, useEffect, useState, type ComponentType } from 'react';
import { Settings2 } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { useNotifyStore } from '../../stores/notifyStore';
import { ViewHeader } from '../../widgets/widgets';
import { defaultLayout, parseOverviewLayout, serializeOverviewLayout, type OverviewLayout, type TileId } from './layout';
import { TileGrid } from './TileGrid';
import {
  ActiveHubsTile,
  ConnectedDevicesTile,
  ControllersTile,
  CurrentTrafficTile,
  PowerDistributionTile,
  PowerInfoTile,
  RecentEventsTile,
  SpeedDistributionTile,
  TopTalkersTile,
  TotalTrafficTile,
  WarningsTile,
} from './tiles';

// Each tile reads its own stores: the grid drawing again (another tile added, configuring) leaves it alone.
const TILE_COMPONENTS: Record<TileId, ComponentType> = {
  connectedDevices: memo(ConnectedDevicesTile),
  controllers: memo(ControllersTile),
  activeHubs: memo(ActiveHubsTile),
  speedDistribution: memo(SpeedDistributionTile),
  warnings: memo(WarningsTile),
  currentTraffic: memo(CurrentTrafficTile),
  totalTraffic: memo(TotalTrafficTile),
  powerInfo: memo(PowerInfoTile),
  powerDistribution: memo(PowerDistributionTile),
  topTalkers: memo(TopTalkersTile),
  recentEvents: memo(RecentEventsTile),
};

const renderTile = (id: TileId) => {
  const Tile = TILE_COMPONENTS[id];
  return <Tile />;
};

export function OverviewView() {
  const stored = useNotifyStore((s) => s.settings.overviewLayout);
  const loaded = useNotifyStore((s) => s.loaded);
  const saveLayout = useNotifyStore((s) => s.saveLayout);
  const [layout, setLayout] = useState<OverviewLayout>(defaultLayout);
  const [configuring, setConfiguring] = useState(false);

  useEffect(() => {
    if (!loaded) void useNotifyStore.getState().load();
  }, [loaded]);

  useEffect(() => setLayout(parseOverviewLayout(stored)), [stored]);

  const change = useCallback(
    (next: OverviewLayout, save: boolean) => {
      setLayout(next);
      if (save) void saveLayout(serializeOverviewLayout(next));
    },
    [saveLayout],
  );

  return (
    <section data-view="overview" aria-label={tr('Übersicht', 'Overview')}>
      <ViewHeader
        title={tr('Übersicht', 'Overview')}
        description={tr(
          'Gesamtzustand der angeschlossenen USB-Infrastruktur',
          'Overall state of the connected USB infrastructure',
        )}
        actions={
          <button
            type="button"
            aria-label={tr('Übersicht einrichten', 'Customise overview')}
            title={tr('Kacheln ein- und ausblenden und ihre Reihenfolge ändern', 'Show or hide tiles and change their order')}
            aria-pressed={configuring}
            onClick={() => setConfiguring((c) => !c)}
            className={[
              'inline-flex h-8 w-8 items-center justify-center rounded-sm border',
              configuring ? 'border-primary text-primary' : 'border-border text-text-secondary hover:text-text-primary',
            ].join(' ')}
          >
            <Settings2 size={16} aria-hidden="true" />
          </button>
        }
      />
      {configuring && (
        <p className="mb-3 text-xs text-text-secondary">
          {tr(
            'Widgets per Griff verschieben oder mit den Pfeilen umsortieren; das Augensymbol blendet eines aus. Die Anordnung wird sofort gespeichert.',
            'Drag widgets by the handle or reorder them with the arrows; the eye icon hides one. The layout is saved immediately.',
          )}
        </p>
      )}
      <TileGrid layout={layout} renderTile={renderTile} configuring={configuring} onChange={change} />
    </section>
  );
}
