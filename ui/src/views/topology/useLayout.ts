import { useEffect, useRef, useState } from 'react';
import type { PhysicalTopology } from '../../shell/wire.gen';
import type { NodePosition } from './graph';
import { topologyLayouts } from './layoutEngine';

const toMap = (list: NodePosition[]) => new Map(list.map((p) => [p.id, p]));

/**
 * Positions of the latest layout of the visible set, and whether a layout is running. A
 * shape laid out before (an earlier visit, a reload that changed nothing the layout sees, a
 * hub folded and unfolded again) is drawn at once from the page's kept layouts; a newer
 * request drops an older result.
 */
export function useLayout(topology: PhysicalTopology | null, visible: Set<string> | null) {
  // The visible set is worked out anew whenever the topology or what is folded changes, so the
  // set itself names what is laid out; the kept layouts are found by shape.
  const key = topology ? visible : null;
  const [shown, setShown] = useState<{ key: Set<string> | null; positions: Map<string, NodePosition> }>(() => {
    const kept = topology && visible ? topologyLayouts.peek(topology, visible) : undefined;
    return kept === undefined ? { key: null, positions: new Map() } : { key, positions: toMap(kept) };
  });
  const [running, setRunning] = useState(false);
  const ticket = useRef(0);
  useEffect(() => {
    if (key === null || topology === null || visible === null || key === shown.key) return;
    const mine = ++ticket.current;
    const kept = topologyLayouts.peek(topology, visible);
    if (kept !== undefined) {
      setShown({ key, positions: toMap(kept) });
      setRunning(false);
      return;
    }
    setRunning(true);
    topologyLayouts.layout(topology, visible).then(
      (list) => {
        if (mine !== ticket.current) return;
        setShown({ key, positions: toMap(list) });
        setRunning(false);
      },
      () => {
        // a failed layout keeps the previous positions
        if (mine === ticket.current) setRunning(false);
      },
    );
    // Watching the shown key also corrects a result that landed for a set no longer visible
    // (the set changed back to the shown one while that layout ran); after a result of its own
    // this run ends at the check above.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the topology and the visible set
  }, [key, shown.key]);
  // whether the positions are those of the visible set (a graph with no visible node has none)
  const current = key !== null && shown.key === key;
  return { positions: shown.positions, running, current };
}
