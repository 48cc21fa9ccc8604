import { describe, expect, it } from 'vitest';
import { isPlainZoom } from './nodes';
import { DETAIL_ZOOM, fitViewport, graphBounds, keptInView, MAX_ZOOM, MIN_ZOOM, type Bounds, type Viewport } from './viewport';

const canvas = { width: 1100, height: 630 };

/** Where the graph's box lies on screen under a viewport. */
const onScreen = (v: Viewport, b: Bounds) => ({
  left: v.x + b.x * v.zoom,
  top: v.y + b.y * v.zoom,
  right: v.x + (b.x + b.width) * v.zoom,
  bottom: v.y + (b.y + b.height) * v.zoom,
});

describe('fitting the graph into the canvas', () => {
  it('measures the box around all nodes', () => {
    expect(
      graphBounds([
        { id: 'a', x: 12, y: 40, width: 230, height: 64 },
        { id: 'b', x: 306, y: 0, width: 200, height: 60 },
      ]),
    ).toEqual({ x: 12, y: 0, width: 494, height: 104 });
    expect(graphBounds([])).toBeNull();
  });

  // [case, bounds, expected zoom]
  it.each([
    // a short, wide bus of 11 nodes: seen whole at 0.52
    ['small wide graph', { x: 0, y: 0, width: 1900, height: 250 }, 990 / 1900],
    ['small graph that fits', { x: 0, y: 0, width: 500, height: 200 }, 1.98],
    ['tiny graph, up to the largest zoom', { x: 0, y: 0, width: 230, height: 64 }, MAX_ZOOM],
    ['tall narrow graph', { x: 0, y: 0, width: 600, height: 4000 }, 567 / 4000],
    ['graph that just fits at the smallest zoom', { x: 0, y: 0, width: 4000, height: 5670 }, MIN_ZOOM],
    ['graph away from the origin', { x: 500, y: -80, width: 1900, height: 250 }, 990 / 1900],
  ])('%s: whole and centred', (_, bounds, zoom) => {
    const v = fitViewport(bounds, canvas);
    expect(v.zoom).toBeCloseTo(zoom, 5);
    // every edge of the graph inside the canvas, with at least 5 % room on both sides of one axis
    const { left, top, right, bottom } = onScreen(v, bounds);
    expect(left).toBeGreaterThanOrEqual(55 - 1e-6);
    expect(top).toBeGreaterThanOrEqual(31.5 - 1e-6);
    expect(right).toBeLessThanOrEqual(canvas.width - 55 + 1e-6);
    expect(bottom).toBeLessThanOrEqual(canvas.height - 31.5 + 1e-6);
    expect((left + right) / 2).toBeCloseTo(canvas.width / 2, 5);
    expect((top + bottom) / 2).toBeCloseTo(canvas.height / 2, 5);
  });

  // 500 devices behind 31 hubs of 15 ports on three controllers, side by side: 5 300 × 13 000
  // graph units, whole only at 0.04. It is shown at the smallest zoom, centred across (it fits
  // across) and on the controllers along its height, never with room beyond its edges.
  const machine = { x: 0, y: 0, width: 5300, height: 13000 };
  const controllers = (y: number): Bounds => ({ x: 0, y, width: 5000, height: 64 });
  // [case, focus, expected top of the graph on screen]
  it.each([
    ['controllers in the middle', controllers(6000), 630 / 2 - 6032 * MIN_ZOOM],
    ['controllers at the top: the top at the padding, not above it', controllers(40), 31.5],
    ['controllers at the bottom: the bottom at the padding', controllers(12900), 630 - 31.5 - 13000 * MIN_ZOOM],
  ])('a graph too large for the smallest zoom, %s', (_, focus, top) => {
    const v = fitViewport(machine, canvas, { focus });
    expect(v.zoom).toBe(MIN_ZOOM);
    const shown = onScreen(v, machine);
    expect(shown.top).toBeCloseTo(top, 6);
    expect((shown.left + shown.right) / 2).toBeCloseTo(canvas.width / 2, 6);
  });

  it('shows one tall column at the smallest zoom starting at its controllers, not as a hairline', () => {
    const column = { x: 0, y: 0, width: 1700, height: 38600 };
    const v = fitViewport(column, canvas, { focus: { x: 0, y: 0, width: 230, height: 64 } });
    expect(v.zoom).toBe(MIN_ZOOM);
    expect(onScreen(v, column).top).toBeCloseTo(31.5, 6);
  });
});

describe('keeping the selected device in view', () => {
  const wide = { width: 1200, height: 600 };
  const narrow = { width: 740, height: 600 };
  const at = (x: number, y: number): Bounds => ({ x, y, width: 220, height: 60 });
  // at zoom 0.5 a device box is 110 × 30 px
  const view: Viewport = { x: 0, y: 0, zoom: 0.5 };
  // [case, box, canvas before, canvas after, expected shift in px (null: left alone)]
  it.each<[string, Bounds, typeof wide, typeof wide, { x: number; y: number } | null]>([
    ['cut off by the opened pane: panned back with a little room', at(2000, 200), wide, narrow, { x: 740 - 16 - 1110, y: 0 }],
    ['wholly beyond the new edge', at(1800, 200), wide, narrow, { x: 740 - 16 - 1010, y: 0 }],
    ['still in sight', at(200, 200), wide, narrow, null],
    ['out of sight before (the user panned away): left alone', at(3000, 200), wide, narrow, null],
    ['cut off at the bottom by a lower canvas', at(200, 1100), wide, { width: 1200, height: 500 }, { x: 0, y: 500 - 16 - 580 }],
    ['a canvas that grows', at(2000, 200), narrow, wide, null],
  ])('%s', (_, box, before, after, shift) => {
    const next = keptInView(view, before, after, box);
    if (shift === null) {
      expect(next).toBeNull();
      return;
    }
    expect(next).toEqual({ x: view.x + shift.x, y: view.y + shift.y, zoom: view.zoom });
    const shown = onScreen(next!, box);
    expect(shown.left).toBeGreaterThanOrEqual(0);
    expect(shown.right).toBeLessThanOrEqual(after.width);
    expect(shown.bottom).toBeLessThanOrEqual(after.height);
  });
});

describe('level of detail', () => {
  it.each([
    [MAX_ZOOM, false],
    [1, false],
    [DETAIL_ZOOM, false],
    [DETAIL_ZOOM - 0.01, true],
    [MIN_ZOOM, true],
  ])('at zoom %s the boxes are plain: %s', (zoom, plain) => {
    expect(isPlainZoom(zoom)).toBe(plain);
  });
});
