import { memo, useMemo } from 'react';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { useGrowingCount } from '../../widgets/progressive';
import { nodeDescription, treeItems } from './graph';
import { useTopologyStore } from './topologyStore';
import type { PhysicalTopology, TopoNode } from '../../shell/wire.gen';

const ITEMS_PER_FRAME = 150;

/** One item of the list; drawn again only when its own node or state changes, so a growing list costs a slice per frame. */
const TreeRow = memo(function TreeRow({
  node,
  level,
  hasChildren,
  expanded,
  toggleHub,
  selectDevice,
}: {
  node: TopoNode;
  level: number;
  hasChildren: boolean;
  expanded: boolean;
  toggleHub: (id: string) => void;
  selectDevice: (stableId: string | null) => void;
}) {
  return (
    <li
      role="treeitem"
      aria-level={level}
      aria-expanded={hasChildren ? expanded : undefined}
      aria-selected={false}
      style={{ paddingLeft: (level - 1) * 12 }}
    >
      {node.kind === 'hub' ? (
        <button
          type="button"
          className="w-full truncate rounded-sm px-1 text-left text-xs hover:bg-border"
          title={tr('Zweig auf- und zuklappen', 'Expand or collapse branch')}
          onClick={() => toggleHub(node.id)}
        >
          {nodeDescription(node)}
        </button>
      ) : (
        <button
          type="button"
          className="w-full truncate rounded-sm px-1 text-left text-xs hover:bg-border"
          title={tr('Gerät auswählen und Details öffnen', 'Select device and open details')}
          onClick={() => selectDevice(node.kind === 'device' ? node.stableId : null)}
        >
          {node.kind === 'device' ? (
            <>
              <bdi>{node.name}</bdi>
              {nodeDescription(node).slice(node.name.length)}
            </>
          ) : (
            nodeDescription(node)
          )}
        </button>
      )}
    </li>
  );
});

/**
 * The same tree as a list for keyboard and screen-reader users: hidden until the focus
 * enters it, then a panel over the canvas's top-left corner. It is drawn again only when the
 * topology or the collapsed hubs change, not with every search letter or filter of the view.
 */
export const TopologyList = memo(function TopologyList({ topology }: { topology: PhysicalTopology | null }) {
  const collapsed = useTopologyStore((s) => s.collapsedHubs);
  const toggleHub = useTopologyStore((s) => s.toggleHub);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const items = useMemo(() => treeItems(topology, collapsed), [topology, collapsed]);
  // a large bus has a thousand items: they are added a slice per frame
  const drawn = useGrowingCount(items.length, ITEMS_PER_FRAME);
  return (
    <div
      data-testid="topology-list"
      className={[
        'sr-only focus-within:not-sr-only',
        'focus-within:absolute focus-within:top-2 focus-within:left-2 focus-within:z-20 focus-within:w-[20rem]',
        'focus-within:max-h-[calc(100%-1rem)] focus-within:max-w-[calc(100%-1rem)] focus-within:overflow-auto',
        'focus-within:rounded-md focus-within:border focus-within:border-border-strong focus-within:bg-surface-elevated',
        'focus-within:p-3 focus-within:shadow-2',
      ].join(' ')}
    >
      <h3 className="text-sm font-semibold">{tr('Topologie als Liste', 'Topology as list')}</h3>
      <p className="mb-2 text-xs text-text-secondary">
        {tr(
          'Dieselben Controller, Hubs und Ports wie im Diagramm. Ein Hub lässt sich aufklappen, ein Gerät auswählen.',
          'The same controllers, hubs and ports as in the diagram. A hub can be expanded, a device selected.',
        )}
      </p>
      <ul role="tree" aria-label={tr('Topologie des USB-Baums', 'Topology of the USB tree')} className="flex flex-col gap-0.5">
        {items.slice(0, drawn).map(({ node, level, hasChildren, expanded }) => (
          <TreeRow
            key={node.id}
            node={node}
            level={level}
            hasChildren={hasChildren}
            expanded={expanded}
            toggleHub={toggleHub}
            selectDevice={selectDevice}
          />
        ))}
      </ul>
    </div>
  );
});
