import { useLayoutEffect, useRef } from 'react';
import { useViewportStore } from '@xyflow/react';
import { useZoomPlain } from './nodes';

/**
 * Tells the view whether the canvas's zoom is below the level of detail, whenever that changes
 * once the canvas looks where it starts. The graph component's store holds zoom 1 until its
 * pan and zoom take the first viewport over (an effect after its first render): read as the
 * canvas's zoom, that moment would hand a large bus to the graph node by node and edge by edge,
 * only to sketch it again a frame later.
 */
export function DetailWatch({ startZoom, onPlain }: { startZoom: number; onPlain: (plain: boolean) => void }) {
  const plain = useZoomPlain();
  const atStart = useViewportStore((s) => s.transform[2] === startZoom);
  const begun = useRef(false);
  useLayoutEffect(() => {
    if (atStart) begun.current = true;
    if (begun.current) onPlain(plain);
  }, [plain, atStart, onPlain]);
  return null;
}
