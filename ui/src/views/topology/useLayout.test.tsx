// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodePosition } from './graph';
import type { PhysicalTopology } from '../../shell/wire.gen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The view's kept layouts, with layouts the test finishes by hand; a layout is named by its visible set.
const fake = vi.hoisted(() => {
  const kept = new Map<string, NodePosition[]>();
  const pending = new Map<string, (positions: NodePosition[]) => void>();
  const name = (visible: ReadonlySet<string>) => [...visible].sort().join(',');
  return {
    kept,
    pending,
    name,
    layouts: {
      peek: (_: unknown, visible: ReadonlySet<string>) => kept.get(name(visible)),
      layout: (_: unknown, visible: ReadonlySet<string>) =>
        new Promise<NodePosition[]>((resolve) => {
          pending.set(name(visible), (positions) => {
            kept.set(name(visible), positions);
            resolve(positions);
          });
        }),
    },
  };
});
vi.mock('./layoutEngine', () => ({ topologyLayouts: fake.layouts }));

const { useLayout } = await import('./useLayout');

const topology: PhysicalTopology = {
  nodes: [
    { kind: 'controller', id: 'c1', controllerId: 'c1', name: 'XHC', service: 'AppleUSBXHCI', isXhci: true, deviceCount: 0 },
    {
      kind: 'hub',
      id: 'h1',
      instanceId: 'IOUSB:root',
      hubKind: 'rootHub',
      portCount: 0,
      connectorCount: 0,
      occupiedCount: 0,
      deviceCount: 0,
      depth: 0,
      isBusPowered: null,
    },
  ],
  edges: [{ id: 'e1', source: 'c1', target: 'h1', kind: 'port', speed: null }],
  connectorsWithoutCompanionData: 0,
};
const controllerOnly = new Set(['c1']);
const withHub = new Set(['c1', 'h1']);
const keyOf = fake.name;
const at = (x: number): NodePosition[] => [{ id: 'c1', x, y: 0, width: 10, height: 10 }];

let latest: ReturnType<typeof useLayout> = { positions: new Map(), running: false, current: false };
function Probe({ visible }: { visible: Set<string> }) {
  latest = useLayout(topology, visible);
  return null;
}

let root: Root;
beforeEach(() => {
  fake.kept.clear();
  fake.pending.clear();
  root = createRoot(document.createElement('div'));
});
afterEach(() => act(() => root.unmount()));

describe('topology layout hook', () => {
  it('shows the kept layout at once and the new one when its layout ends', async () => {
    fake.kept.set(keyOf(controllerOnly), at(1));
    act(() => root.render(<Probe visible={controllerOnly} />));
    expect(latest.positions.get('c1')?.x).toBe(1);

    act(() => root.render(<Probe visible={withHub} />));
    expect(latest.running).toBe(true);
    await act(async () => fake.pending.get(keyOf(withHub))?.(at(2)));
    expect(latest).toMatchObject({ running: false });
    expect(latest.positions.get('c1')?.x).toBe(2);
  });

  it('keeps the layout of the visible set when a layout of a set no longer visible ends late', async () => {
    fake.kept.set(keyOf(controllerOnly), at(1));
    act(() => root.render(<Probe visible={controllerOnly} />));
    act(() => root.render(<Probe visible={withHub} />));
    // back to the set already shown while the other layout still runs
    act(() => root.render(<Probe visible={controllerOnly} />));
    await act(async () => fake.pending.get(keyOf(withHub))?.(at(2)));
    expect(latest.positions.get('c1')?.x).toBe(1);
    expect(latest.running).toBe(false);
  });
});
