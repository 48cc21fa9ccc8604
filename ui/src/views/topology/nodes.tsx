import { createContext, memo, useContext } from 'react';
import {
  Handle,
  Position,
  useViewportStore,
  type Node,
  type NodeHandle,
  type NodeProps,
  type ViewportStore,
} from '@xyflow/react';
import { ChevronDown, ChevronRight, Cpu, Network, Usb } from 'lucide-react';
import { isProblemCode } from '../../shell/devices';
import { tr } from '../../shell/i18n';
import { categoryLabel, speedRate } from '../../widgets/format';
import { Badge, DeviceStateDot } from '../../widgets/widgets';
import { useAppStore } from '../../stores/appStore';
import { useTopologyStore } from './topologyStore';
import { sketchColour } from './sketchColours';
import { DETAIL_ZOOM } from './viewport';
import { budgetOutline, connectorLabel, devicePlural, isDimmed, NODE_SIZES } from './graph';
import type { ConnectorNode, ControllerNode, DeviceNode, HubNode } from '../../shell/wire.gen';

// The four node boxes of the graph. They share one box style; the border tells the state.

export type FlowData<T> = T & { collapsed: boolean; budget: number | null } & Record<string, unknown>;

const box = 'rounded-md border bg-surface px-3 py-2 text-left shadow-1 text-text-primary';
const sub = 'truncate font-mono text-[11px] text-muted';
const handleStyle = { opacity: 0, pointerEvents: 'none' as const };

/**
 * Whether the graph is drawn too small to read: the boxes are then drawn plain, without text
 * or icons, in the sketch's colours (the controllers and hubs are named by the sketch).
 */
export const isPlainZoom = (zoom: number): boolean => zoom < DETAIL_ZOOM;
const plainSelector = (s: ViewportStore) => isPlainZoom(s.transform[2]);
/** Whether the canvas's zoom is below the level of detail; re-reads only when it crosses it. */
export const useZoomPlain = () => useViewportStore(plainSelector);
/**
 * Whether the view draws the graph plain, handed down to every box: the view reads it from the
 * zoom once the canvas looks at its first viewport, while the graph's store still holds zoom 1
 * on its first render (the boxes handed over with it would be drawn in full only to be drawn
 * plain a frame later). Each box re-draws only when it changes, not on every zoom step.
 */
export const PlainContext = createContext(false);
const usePlain = () => useContext(PlainContext);
const plainBox = 'rounded-md border bg-surface';

/** The side of a handle's square (the graph component's handle style). */
const HANDLE_SIZE = 6;

/**
 * Where each kind's handles sit, as the graph component would measure them: the incoming one
 * centred on the left edge, the outgoing one centred on the right edge. Given with the nodes,
 * they spare the graph component from drawing and measuring every node of a large bus once
 * before it can tell which nodes are in sight.
 */
export const NODE_HANDLES: Record<keyof typeof NODE_SIZES, NodeHandle[]> = (() => {
  const of = (kind: keyof typeof NODE_SIZES, incoming: boolean): NodeHandle[] => {
    const { width, height } = NODE_SIZES[kind];
    const y = height / 2 - HANDLE_SIZE / 2;
    const source: NodeHandle = {
      id: null,
      type: 'source',
      position: Position.Right,
      x: width - HANDLE_SIZE / 2,
      y,
      width: HANDLE_SIZE,
      height: HANDLE_SIZE,
    };
    const target: NodeHandle = {
      id: null,
      type: 'target',
      position: Position.Left,
      x: -HANDLE_SIZE / 2,
      y,
      width: HANDLE_SIZE,
      height: HANDLE_SIZE,
    };
    return incoming ? [target, source] : [source];
  };
  return {
    controller: of('controller', false),
    hub: of('hub', true),
    connector: of('connector', true),
    device: of('device', true),
  };
})();

const ControllerBox = memo(function ControllerBox({ data, selected }: NodeProps<Node<FlowData<ControllerNode>>>) {
  const plain = usePlain();
  if (plain)
    return (
      <div
        data-plain="true"
        className={plainBox}
        style={{
          width: NODE_SIZES.controller.width,
          height: NODE_SIZES.controller.height,
          background: sketchColour('controller'),
          borderColor: sketchColour('controller'),
        }}
      >
        <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
      </div>
    );
  return (
    <div
      className={`${box} ${selected ? 'border-primary' : 'border-border-strong'}`}
      style={{ width: NODE_SIZES.controller.width, height: NODE_SIZES.controller.height }}
    >
      <div className="flex items-center gap-2 text-sm font-medium">
        <Cpu size={14} aria-hidden="true" className="shrink-0" />
        <span className="truncate">{data.name}</span>
      </div>
      <div className={sub}>
        {data.service} · {devicePlural(data.deviceCount)}
      </div>
      <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
    </div>
  );
});

const HubBox = memo(function HubBox({ data, selected }: NodeProps<Node<FlowData<HubNode>>>) {
  const outline = budgetOutline(data.budget);
  const outlineClass = outline === null ? '' : outline.level === 'over' ? 'outline-2 outline-error' : 'outline-2 outline-warning';
  const plain = usePlain();
  if (plain)
    return (
      <div
        data-plain="true"
        data-budget={outline?.level}
        className={`${plainBox} cursor-pointer ${outlineClass}`}
        style={{
          width: NODE_SIZES.hub.width,
          height: NODE_SIZES.hub.height,
          outlineStyle: outline ? 'solid' : 'none',
          background: sketchColour('hub'),
          borderColor: sketchColour('hub'),
        }}
      >
        <Handle type="target" position={Position.Left} isConnectable={false} style={handleStyle} />
        <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
      </div>
    );
  return (
    <div
      data-budget={outline?.level}
      title={outline?.tooltip}
      className={`${box} cursor-pointer outline-solid ${outlineClass} ${selected ? 'border-primary' : 'border-border'}`}
      style={{ width: NODE_SIZES.hub.width, height: NODE_SIZES.hub.height, outlineStyle: outline ? 'solid' : 'none' }}
    >
      <Handle type="target" position={Position.Left} isConnectable={false} style={handleStyle} />
      <div className="flex items-center gap-1.5 text-sm font-medium">
        {data.collapsed ? <ChevronRight size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
        <Network size={14} aria-hidden="true" />
        <span>{data.hubKind === 'rootHub' ? 'Root-Hub' : 'Hub'}</span>
      </div>
      <div className={sub}>
        {data.occupiedCount}/{data.connectorCount} {tr('belegt', 'occupied')} · {devicePlural(data.deviceCount)}
      </div>
      <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
    </div>
  );
});

const ConnectorBox = memo(function ConnectorBox({ data, selected }: NodeProps<Node<FlowData<ConnectorNode>>>) {
  const border = selected
    ? 'border-primary'
    : data.isTypeC === true
      ? 'border-usb-c/60'
      : data.isOccupied
        ? 'border-border'
        : 'border-dashed border-border';
  const plain = usePlain();
  if (plain)
    return (
      <div
        data-plain="true"
        className={`${plainBox} ${border}`}
        style={{ width: NODE_SIZES.connector.width, height: NODE_SIZES.connector.height }}
      >
        <Handle type="target" position={Position.Left} isConnectable={false} style={handleStyle} />
        <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
      </div>
    );
  return (
    <div
      className={`${box} ${border}`}
      style={{ width: NODE_SIZES.connector.width, height: NODE_SIZES.connector.height }}
      title={
        data.companionDataAvailable
          ? undefined
          : tr(
              'Companion-Zuordnung nicht verfügbar — logische Ports werden einzeln gezeigt',
              'Companion mapping not available — logical ports are shown individually',
            )
      }
    >
      <Handle type="target" position={Position.Left} isConnectable={false} style={handleStyle} />
      <div className="flex items-center gap-1.5 text-xs">
        <Usb size={12} aria-hidden="true" className="shrink-0" />
        <span className="truncate">{connectorLabel(data)}</span>
      </div>
      {data.isTypeC === true && <div className="text-[11px] text-usb-c">Type-C</div>}
      <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
    </div>
  );
});

function speedTone(speed: string): string {
  if (speed === 'unknown') return 'border-border text-muted';
  if (speed === 'lowSpeed' || speed === 'fullSpeed' || speed === 'highSpeed') return 'border-usb-20/60 text-usb-20';
  return 'border-usb-3x/60 text-usb-3x';
}

const DeviceBox = memo(function DeviceBox({ data }: NodeProps<Node<FlowData<DeviceNode>>>) {
  // Highlighting and selection are read here, per device, so that a filter, a search or a
  // selection re-draws only the devices whose look changes and never touches the graph.
  const dimmed = useTopologyStore((s) => isDimmed(data, s.categoryFilter, s.query));
  const selected = useAppStore((s) => s.selectedDeviceId !== null && s.selectedDeviceId === data.stableId);
  const plain = usePlain();
  if (plain)
    return (
      <div
        data-plain="true"
        data-dimmed={dimmed ? 'true' : undefined}
        data-selected={selected ? 'true' : undefined}
        aria-selected={selected}
        className={`${plainBox} cursor-pointer ${selected ? 'border-primary' : isProblemCode(data.problemCode) ? 'border-error' : 'border-border'}`}
        style={{ width: NODE_SIZES.device.width, height: NODE_SIZES.device.height, opacity: dimmed ? 0.3 : 1 }}
      >
        <Handle type="target" position={Position.Left} isConnectable={false} style={handleStyle} />
        <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
      </div>
    );
  return (
    <div
      data-dimmed={dimmed ? 'true' : undefined}
      data-selected={selected ? 'true' : undefined}
      aria-selected={selected}
      className={`${box} cursor-pointer ${selected ? 'border-primary' : 'border-border'}`}
      style={{ width: NODE_SIZES.device.width, height: NODE_SIZES.device.height, opacity: dimmed ? 0.3 : 1 }}
    >
      <Handle type="target" position={Position.Left} isConnectable={false} style={handleStyle} />
      <div className="flex items-center gap-2 text-sm">
        <DeviceStateDot state={isProblemCode(data.problemCode) ? 'error' : 'connected'} />
        <bdi className="truncate" title={data.name}>
          {data.name}
        </bdi>
      </div>
      <div className="mt-1 flex items-center gap-2">
        <Badge toneClassName={speedTone(data.speed)}>{speedRate(data.speed)}</Badge>
        <span className="truncate text-[11px] text-muted">{categoryLabel(data.category)}</span>
      </div>
      <Handle type="source" position={Position.Right} isConnectable={false} style={handleStyle} />
    </div>
  );
});

export const NODE_TYPES = {
  controller: ControllerBox,
  hub: HubBox,
  connector: ConnectorBox,
  device: DeviceBox,
};
