import { describe, expect, it } from 'vitest';
import type { NodePosition } from './graph';
import type { ConnectorNode, DeviceNode, TopoEdge, TopoNode } from '../../shell/wire.gen';
import { lookOf, sketchedAt, sketchOf } from './sketch';
import { deviceNode } from './testing/nodes';

const hub: TopoNode = {
  kind: 'hub',
  id: 'h',
  instanceId: 'IOUSB:h',
  hubKind: 'usb20Hub',
  portCount: 3,
  depth: 1,
  isBusPowered: null,
  connectorCount: 3,
  occupiedCount: 2,
  deviceCount: 2,
};
const port = (id: string, occupied: boolean, isTypeC: boolean | null = null): ConnectorNode => ({
  kind: 'connector',
  id,
  portKey: { controllerId: 'c1', portChain: [1] },
  portNumbers: [1],
  aliases: [],
  isUserConnectable: null,
  status: occupied ? 'deviceConnected' : 'noDeviceConnected',
  isTypeC,
  isOccupied: occupied,
  companionDataAvailable: true,
});
const dev = deviceNode;
const none = { category: null, query: '', selected: null };

describe('the sketch of a graph too small to read', () => {
  it.each<[string, ConnectorNode | DeviceNode, { category: string | null; query: string; selected: string | null }, string]>([
    ['a device', dev('d', 'Stick', 'storage'), none, 'device'],
    ['a device with a problem', dev('d', 'Stick', 'storage', 10), none, 'problem'],
    [
      'the selected device, even dimmed',
      dev('d', 'Stick', 'storage', 10),
      { ...none, category: 'audio', selected: 's-d' },
      'selected',
    ],
    ['a device of another category', dev('d', 'Stick', 'storage'), { ...none, category: 'audio' }, 'dimmed'],
    ['a device the search misses', dev('d', 'Stick', 'storage'), { ...none, query: 'mouse' }, 'dimmed'],
    ['a device the search finds', dev('d', 'Stick', 'storage'), { ...none, query: 'STI' }, 'device'],
    ['an occupied port', port('p', true), none, 'port'],
    ['an empty port', port('p', false), none, 'emptyPort'],
    ['a Type-C port', port('p', false, true), none, 'typeC'],
  ])('%s is drawn as %s', (_, node, state, look) => {
    expect(lookOf(node, state)).toBe(look);
  });

  const nodes: TopoNode[] = [
    hub,
    port('p1', true),
    dev('d1', 'Stick', 'storage'),
    port('p2', true),
    dev('d2', 'Cam', 'video', 43),
  ];
  const edges: TopoEdge[] = [
    { id: 'e1', source: 'h', target: 'p1', kind: 'port', speed: null },
    { id: 'e2', source: 'p1', target: 'd1', kind: 'port', speed: null },
    { id: 'e3', source: 'h', target: 'p2', kind: 'port', speed: null },
    { id: 'e4', source: 'p2', target: 'd2', kind: 'port', speed: null },
  ];
  const at = (id: string, x: number, y: number, width: number, height: number): [string, NodePosition] => [
    id,
    { id, x, y, width, height },
  ];
  // d2 is not placed (a layout of an older visible set): neither it nor its edge is drawn
  const positions = new Map([
    at('h', 0, 0, 200, 60),
    at('p1', 264, 0, 120, 44),
    at('d1', 448, 0, 220, 60),
    at('p2', 264, 84, 120, 44),
  ]);

  it('draws the placed ports and devices by look, not the hubs, and every edge between placed ends', () => {
    const sketch = sketchOf(nodes, edges, positions, none);
    expect(sketch.count).toBe(3);
    expect(sketch.boxes.port).toBe('M264,0h120v44h-120zM264,84h120v44h-120z');
    expect(sketch.boxes.device).toBe('M448,0h220v60h-220z');
    expect(sketch.boxes.problem).toBe('');
    // parent's right edge, middle, to the child's left edge, middle
    expect(sketch.edges).toBe('M200,30C232,30 232,22 264,22M384,22C416,22 416,30 448,30M200,30C232,30 232,106 264,106');
    const selected = sketchOf(nodes, edges, positions, { ...none, selected: 's-d1' });
    expect(selected.boxes.selected).toBe('M448,0h220v60h-220z');
    expect(selected.boxes.device).toBe('');
  });

  it('finds the sketched box under a point, never a hub', () => {
    expect(sketchedAt(nodes, positions, { x: 500, y: 30 })?.id).toBe('d1');
    expect(sketchedAt(nodes, positions, { x: 300, y: 100 })?.id).toBe('p2');
    expect(sketchedAt(nodes, positions, { x: 100, y: 30 })).toBeNull();
    expect(sketchedAt(nodes, positions, { x: 300, y: 60 })).toBeNull();
  });
});
