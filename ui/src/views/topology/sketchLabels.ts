import { devicePlural, type NodePosition } from './graph';
import type { TopoNode } from '../../shell/wire.gen';

// The names of the controllers and hubs of a graph seen too small to read: drawn at a size
// that can be read whatever the zoom, just above (or else below) their boxes. A label that
// would cover one already placed is left out; controllers are placed first, then the hubs
// from the root down, so the trunk of the tree is named before its branches.

/** The label's text size and the room it takes per character and around its text, in pixels. */
export const LABEL_FONT_PX = 11;
const CHAR_PX = 6.6;
const LABEL_PAD_X = 8;
const LABEL_HEIGHT = 17;
/** Room between a label and its box, in pixels. */
const GAP = 2;

interface SketchLabel {
  id: string;
  kind: 'controller' | 'hub';
  text: string;
  /** The graph point the label hangs from (its box's top-left or bottom-left corner). */
  x: number;
  y: number;
  /** Whether the label stands below that point rather than above it. */
  below: boolean;
}

function labelText(node: TopoNode): string | null {
  if (node.kind === 'controller') return node.name;
  if (node.kind === 'hub') return `${node.hubKind === 'rootHub' ? 'Root-Hub' : 'Hub'} · ${devicePlural(node.deviceCount)}`;
  return null;
}

/** An estimate of a label's width on screen, a little generous, enough to keep labels apart. */
const widthOf = (text: string) => text.length * CHAR_PX + LABEL_PAD_X;

interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
const overlaps = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** The labels of the placed controllers and hubs at `zoom`, none covering another. */
export function sketchLabels(
  nodes: readonly TopoNode[],
  positions: ReadonlyMap<string, NodePosition>,
  zoom: number,
): SketchLabel[] {
  const rank = (n: TopoNode) => (n.kind === 'controller' ? 0 : n.kind === 'hub' && n.hubKind === 'rootHub' ? 1 : 2);
  const candidates = nodes
    .filter((n) => (n.kind === 'controller' || n.kind === 'hub') && positions.has(n.id))
    .map((n, order) => ({ n, order }))
    .sort((a, b) => rank(a.n) - rank(b.n) || a.order - b.order);
  const placed: Rect[] = [];
  const out: SketchLabel[] = [];
  for (const { n } of candidates) {
    const text = labelText(n)!;
    const p = positions.get(n.id)!;
    const left = p.x * zoom;
    const width = widthOf(text);
    const above: Rect = { left, right: left + width, bottom: p.y * zoom - GAP, top: p.y * zoom - GAP - LABEL_HEIGHT };
    const belowTop = (p.y + p.height) * zoom + GAP;
    const below: Rect = { left, right: left + width, top: belowTop, bottom: belowTop + LABEL_HEIGHT };
    const spot = [above, below].find((r) => !placed.some((q) => overlaps(q, r)));
    if (!spot) continue;
    placed.push(spot);
    out.push({
      id: n.id,
      kind: n.kind === 'controller' ? 'controller' : 'hub',
      text,
      x: p.x,
      y: spot === above ? p.y : p.y + p.height,
      below: spot === below,
    });
  }
  return out;
}
