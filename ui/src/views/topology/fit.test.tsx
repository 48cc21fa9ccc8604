// @vitest-environment happy-dom
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import type { NodePosition } from './graph';
import { deviceNode } from './testing/nodes';
import type { PhysicalTopology } from '../../shell/wire.gen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The graph component stands in by the props of each render: like the real one, it takes
// its viewport from the first render's `defaultViewport` and hands its instance over to the
// init callback of that render.
type GraphProps = {
  onInit: (instance: unknown) => void;
  defaultViewport: { x: number; y: number; zoom: number };
  nodes: unknown[];
  children?: ReactNode;
};
// Its viewport store holds `transform`, read on each render.
const graph = vi.hoisted(() => ({ renders: [] as GraphProps[], transform: [0, 0, 0.1] as [number, number, number] }));
vi.mock('@xyflow/react', () => {
  const Pass = ({ children }: { children?: ReactNode }) => <>{children}</>;
  return {
    ReactFlow: (props: GraphProps) => {
      graph.renders.push(props);
      return <div>{props.children}</div>;
    },
    Background: () => null,
    BackgroundVariant: { Dots: 'dots' },
    Controls: Pass,
    ControlButton: ({ children, onClick }: { children?: ReactNode; onClick: () => void }) => (
      <button type="button" data-fit onClick={onClick}>
        {children}
      </button>
    ),
    ViewportPortal: Pass,
    Panel: Pass,
    Handle: () => null,
    Position: { Left: 'left', Right: 'right', Top: 'top', Bottom: 'bottom' },
    useReactFlow: () => ({}),
    useViewportStore: (select: (s: unknown) => unknown) => select({ transform: graph.transform, width: 0, height: 0 }),
  };
});
vi.mock('@xyflow/react/dist/style.css', () => ({}));

// The layout lands at once, the device beside its controller (`apart` pixels further right).
const layout = vi.hoisted(() => ({ apart: 0 }));
const positionsOf = (apart: number): NodePosition[] => [
  { id: 'c1', x: 0, y: 0, width: 200, height: 60 },
  { id: 'd1', x: 300 + apart, y: 0, width: 220, height: 80 },
];
vi.mock('./layoutEngine', () => ({
  topologyLayouts: { peek: () => undefined, layout: () => Promise.resolve(positionsOf(layout.apart)) },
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
let container: HTMLDivElement;
const realObserver = globalThis.ResizeObserver;
beforeEach(() => {
  graph.renders = [];
  graph.transform = [0, 0, 0.1];
  layout.apart = 0;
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
  container = document.createElement('div');
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  globalThis.ResizeObserver = realObserver;
});

describe('topology fit', () => {
  it('hands the graph over first at its fitted viewport, and Fit View comes back to it', async () => {
    await act(async () => root.render(<TopologyView />));
    await act(async () => {});
    const [first] = graph.renders;
    // never a frame of the graph at another zoom before its fit: the first render already
    // holds the nodes and the viewport of the fit (two boxes side by side fit an 800-wide
    // canvas well above the smallest zoom)
    expect(first.nodes.length).toBe(2);
    expect(first.defaultViewport.zoom).toBeGreaterThan(0.5);
    const fitted = first.defaultViewport;

    const setViewport = vi.fn(() => Promise.resolve(true));
    await act(async () => first.onInit({ setViewport, getViewport: () => ({ x: 0, y: 0, zoom: 1 }) }));
    expect(setViewport).not.toHaveBeenCalled();
    await act(async () => container.querySelector<HTMLButtonElement>('[data-fit]')!.click());
    expect(setViewport).toHaveBeenCalledWith(fitted);
  });

  it('keeps a graph first seen too small to read sketched while the graph still holds the zoom it has before its first viewport', async () => {
    // far apart, the two boxes fit the canvas only below the level of detail; the graph's
    // store reads zoom 1 until its pan and zoom take the first viewport over
    layout.apart = 6000;
    graph.transform = [0, 0, 1];
    await act(async () => root.render(<TopologyView />));
    await act(async () => {});
    expect(graph.renders[0].defaultViewport.zoom).toBeLessThan(0.35);
    // the device is drawn in the sketch, never handed to the graph as a node of its own
    expect(graph.renders.map((r) => r.nodes.length)).toEqual(graph.renders.map(() => 1));
  });
});
