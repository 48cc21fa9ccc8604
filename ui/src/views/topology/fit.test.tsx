// @vitest-environment happy-dom
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import type { NodePosition } from './graph';
import { deviceNode } from './testing/nodes';
import type { PhysicalTopology } from '../../shell/wire.gen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The graph component stands in by the props it was given: like the real one, it hands its
// instance over later, to the init callback of its first render.
const graph = vi.hoisted(() => ({ first: null as null | { onInit: (instance: unknown) => void } }));
vi.mock('@xyflow/react', () => {
  const Pass = ({ children }: { children?: ReactNode }) => <>{children}</>;
  return {
    ReactFlow: (props: { onInit: (instance: unknown) => void; children?: ReactNode }) => {
      graph.first ??= props;
      return <div>{props.children}</div>;
    },
    Background: () => null,
    BackgroundVariant: { Dots: 'dots' },
    Controls: Pass,
    ControlButton: Pass,
    ViewportPortal: Pass,
    Panel: Pass,
    Handle: () => null,
    Position: { Left: 'left', Right: 'right', Top: 'top', Bottom: 'bottom' },
    useReactFlow: () => ({}),
    useViewportStore: (select: (s: unknown) => unknown) => select({ transform: [0, 0, 0.1], width: 0, height: 0 }),
  };
});
vi.mock('@xyflow/react/dist/style.css', () => ({}));

// The layout lands at once, before the graph hands its instance over.
const positions: NodePosition[] = [
  { id: 'c1', x: 0, y: 0, width: 200, height: 60 },
  { id: 'd1', x: 300, y: 0, width: 220, height: 80 },
];
vi.mock('./layoutEngine', () => ({
  topologyLayouts: { peek: () => undefined, layout: () => Promise.resolve(positions) },
}));

const { TopologyView } = await import('./TopologyView');
const { useTopologyStore, resetTopologyStoreForTests } = await import('./topologyStore');

const topology: PhysicalTopology = {
  nodes: [
    { kind: 'controller', id: 'c1', controllerId: 'c1', name: 'XHC', service: 'AppleUSBXHCI', isXhci: true, deviceCount: 1 },
    deviceNode('d1', 'Ultra Fit', 'massStorage'),
  ],
  edges: [{ id: 'e1', source: 'c1', target: 'd1', kind: 'port', speed: null }],
  connectorsWithoutCompanionData: 0,
};

let root: Root;
const realObserver = globalThis.ResizeObserver;
beforeEach(() => {
  graph.first = null;
  resetTopologyStoreForTests();
  scriptedBackend({ get_physical_topology: () => topology });
  useTopologyStore.setState({ topology, loadState: 'ready' });
  // the canvas is 800 × 600 as soon as it is watched
  globalThis.ResizeObserver = class {
    constructor(private readonly report: ResizeObserverCallback) {}
    observe() {
      queueMicrotask(() => this.report([{ contentRect: { width: 800, height: 600 } } as ResizeObserverEntry], this as never));
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root.unmount());
  globalThis.ResizeObserver = realObserver;
});

describe('topology fit', () => {
  it('fits the graph whose layout landed before the graph handed its instance over', async () => {
    await act(async () => root.render(<TopologyView />));
    await act(async () => {});
    const setViewport = vi.fn(() => Promise.resolve(true));
    await act(async () => graph.first!.onInit({ setViewport, screenToFlowPosition: (p: unknown) => p }));
    expect(setViewport).toHaveBeenCalledTimes(1);
    const [viewport] = setViewport.mock.calls[0] as unknown as [{ zoom: number }];
    // two boxes side by side fit an 800-wide canvas well above the canvas's first zoom
    expect(viewport.zoom).toBeGreaterThan(0.5);
  });
});
