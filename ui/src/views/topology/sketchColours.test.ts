import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { SKETCH_COLOURS, type SketchPart } from './sketchColours';

// The sketch's colours against the canvas's surface, in both themes, from the style sheet's
// own tokens: the dark theme's in its `@theme` block, the light theme's over them.
const sheet = readFileSync(new URL('../../styles/index.css', import.meta.url), 'utf8');
const block = (start: string) => {
  const from = sheet.indexOf(start);
  return sheet.slice(from, sheet.indexOf('}', from));
};
const tokensOf = (text: string) =>
  Object.fromEntries([...text.matchAll(/--color-([\w-]+):\s*(#[0-9a-f]{3,6})\s*;/gi)].map((m) => [m[1], m[2]]));
const dark = tokensOf(block('@theme {'));
const THEMES = { dark, light: { ...dark, ...tokensOf(block(":root[data-theme='light'] {")) } };

const rgb = (hex: string) => {
  const d = hex.slice(1);
  const full = d.length === 3 ? [...d].map((c) => c + c).join('') : d;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
};
/** The colour `color-mix(in srgb, a (100 − p)%, b)` mixes. */
const mix = (a: number[], b: number[], share: number) => a.map((v, i) => v * (1 - share / 100) + b[i] * (share / 100));
const luminance = (c: number[]) => {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a: number[], b: number[]) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

describe('the sketch in the theme’s colours', () => {
  it('reads the tokens of both themes', () => {
    for (const tokens of Object.values(THEMES)) expect(tokens.surface).toMatch(/^#/);
    expect(THEMES.light.surface).not.toBe(THEMES.dark.surface);
  });

  const cases = Object.keys(THEMES).flatMap((theme) =>
    (Object.keys(SKETCH_COLOURS) as SketchPart[]).map((part) => [theme, part] as const),
  );
  it.each(cases)('%s theme: %s stands out against the surface by at least 3:1', (theme, part) => {
    const tokens = THEMES[theme as keyof typeof THEMES];
    const { token, towardText } = SKETCH_COLOURS[part];
    expect(tokens[token], token).toBeDefined();
    const colour = mix(rgb(tokens[token]), rgb(tokens['text-primary']), towardText);
    expect(contrast(colour, rgb(tokens.surface))).toBeGreaterThanOrEqual(3);
  });
});
