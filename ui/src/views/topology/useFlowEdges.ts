import { useMemo } from 'react';
import type { Edge } from '@xyflow/react';
import type { PhysicalTopology } from '../../shell/wire.gen';
import type { Theme } from '../../shell/theme';
import { themeColor } from '../../widgets/chartTheme';

/**
 * The graph component's edges between the visible nodes, in the theme's strong border colour;
 * none while the graph is sketched (the sketch draws them).
 */
export function useFlowEdges(
  topology: PhysicalTopology | null,
  visible: Set<string> | null,
  plain: boolean,
  theme: Theme,
): Edge[] {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the colour comes from the style sheet, whose variables the theme switches
  const edgeColor = useMemo(() => themeColor('--color-border-strong', '#343c48'), [theme]);
  return useMemo<Edge[]>(() => {
    if (!topology || !visible || plain) return [];
    return topology.edges
      .filter((e) => visible.has(e.source) && visible.has(e.target))
      .map((e) => ({ id: e.id, source: e.source, target: e.target, animated: false, style: { stroke: edgeColor } }));
  }, [topology, visible, edgeColor, plain]);
}
