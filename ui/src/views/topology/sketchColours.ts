// The colours of a graph seen too small to read. Its boxes are a few pixels across, so they
// are told apart by colour alone and must stand out against the canvas's surface by at least
// 3:1 in both themes. Each is a colour of the theme, mixed toward the theme's text colour by
// the given share where the theme's colour alone would stand out too little on the light
// surface (the error red, the Type-C blue); the mix darkens it there and lightens it in the
// dark theme, so it never stands out less.

/** A theme colour (a token of the style sheet without its `--color-` prefix), and how much text colour goes into it. */
interface SketchColour {
  token: string;
  /** The text colour's share, in percent (0: the theme's colour as it is). */
  towardText: number;
}

/** What the sketch draws: the kinds of box and the lines between them. */
export type SketchPart =
  'controller' | 'hub' | 'device' | 'port' | 'emptyPort' | 'typeC' | 'problem' | 'selected' | 'dimmed' | 'edge';

export const SKETCH_COLOURS: Record<SketchPart, SketchColour> = {
  // the tree's trunk darkest, its leaves lighter
  controller: { token: 'text-primary', towardText: 0 },
  hub: { token: 'text-secondary', towardText: 0 },
  device: { token: 'muted', towardText: 20 },
  port: { token: 'muted', towardText: 0 },
  emptyPort: { token: 'muted', towardText: 0 },
  typeC: { token: 'usb-c', towardText: 30 },
  problem: { token: 'error', towardText: 25 },
  selected: { token: 'primary', towardText: 10 },
  dimmed: { token: 'muted', towardText: 0 },
  edge: { token: 'muted', towardText: 0 },
};

/** The CSS colour of a sketch part; it follows the theme, whose switch changes the tokens. */
export function sketchColour(part: SketchPart): string {
  const { token, towardText } = SKETCH_COLOURS[part];
  const own = `var(--color-${token})`;
  return towardText === 0 ? own : `color-mix(in srgb, ${own} ${100 - towardText}%, var(--color-text-primary))`;
}
