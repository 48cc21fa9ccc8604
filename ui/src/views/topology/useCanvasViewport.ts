import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import type { ReactFlowInstance } from '@xyflow/react';
import { useAppStore } from '../../stores/appStore';
import type { PhysicalTopology } from '../../shell/wire.gen';
import type { NodePosition } from './graph';
import { keepSelectionInView } from './keepInView';
import { isPlainZoom } from './nodes';
import type { Viewport } from './viewport';
import { viewportFor, type CanvasSize } from './viewportChoice';

/**
 * Where the canvas looks. The graph is handed to the canvas once its first viewport is known
 * (the canvas's size and the layout): its first frame is already where it stays, not a frame
 * at another zoom before a fit; whether that viewport is below the level of detail goes to
 * `onPlain` with it. `fit` brings that viewport back; a change of the canvas's size keeps the
 * selected device in sight. `canvasRef` goes to the canvas's element, `onInit` to the graph.
 */
export function useCanvasViewport(
  topology: PhysicalTopology | null,
  positions: Map<string, NodePosition>,
  current: boolean,
  onPlain: (plain: boolean) => void,
) {
  const flow = useRef<ReactFlowInstance | null>(null);
  const [start, setStart] = useState<Viewport | null>(null);
  // The canvas's size as its observer last saw it: reading it from the element while the page
  // is still being built up would force a layout of the whole page in the middle of a render.
  const canvasSize = useRef<CanvasSize | null>(null);
  const [sized, setSized] = useState(0);
  // what the canvas's observer needs of the latest render
  const latest = useRef({ topology, positions });
  useLayoutEffect(() => {
    latest.current = { topology, positions };
  }, [topology, positions]);
  const sizeWatch = useRef<ResizeObserver | null>(null);
  const canvasRef = useCallback((canvas: HTMLDivElement | null) => {
    sizeWatch.current?.disconnect();
    sizeWatch.current = null;
    if (!canvas) return;
    sizeWatch.current = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      const before = canvasSize.current;
      canvasSize.current = { width, height };
      setSized((n) => n + 1);
      const selected = useAppStore.getState().selectedDeviceId;
      const { topology: t, positions: at } = latest.current;
      if (!before || !flow.current || selected === null || !t) return;
      keepSelectionInView(flow.current, before, { width, height }, selected, t, at);
    });
    sizeWatch.current.observe(canvas);
  }, []);
  useLayoutEffect(() => {
    const size = canvasSize.current;
    if (start !== null || !topology || !size || size.width === 0 || (positions.size === 0 && !current)) return;
    const viewport = viewportFor(topology, positions, size);
    onPlain(isPlainZoom(viewport.zoom));
    setStart(viewport);
  }, [start, topology, positions, current, sized, onPlain]);
  const fit = useCallback(() => {
    const size = canvasSize.current;
    if (!flow.current || !topology || !size || size.width === 0) return;
    void flow.current.setViewport(viewportFor(topology, positions, size));
  }, [topology, positions]);
  const onInit = useCallback((instance: ReactFlowInstance) => {
    flow.current = instance;
  }, []);
  return { flow, start, canvasRef, fit, onInit };
}
