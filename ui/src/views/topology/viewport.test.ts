import { describe, expect, it } from 'vitest';
import { isPlainZoom } from './nodes';
import { DETAIL_ZOOM, fitViewport, graphBounds, MAX_ZOOM, MIN_ZOOM, minZoomFor } from './viewport';

const canvas = { width: 1100, height: 630 };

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
    // 500 devices behind 31 hubs of 15 ports: far below the usual lower limit, every node in sight
    ['bus of 964 nodes', { x: 0, y: 0, width: 2426, height: 29004 }, 567 / 29004],
    ['tall narrow graph', { x: 0, y: 0, width: 600, height: 4000 }, 567 / 4000],
    ['graph away from the origin', { x: 500, y: -80, width: 1900, height: 250 }, 990 / 1900],
  ])('%s: whole and centred', (_, bounds, zoom) => {
    const v = fitViewport(bounds, canvas);
    expect(v.zoom).toBeCloseTo(zoom, 5);
    // every edge of the graph inside the canvas, with at least 5 % room on both sides of one axis
    const left = v.x + bounds.x * v.zoom;
    const top = v.y + bounds.y * v.zoom;
    const right = left + bounds.width * v.zoom;
    const bottom = top + bounds.height * v.zoom;
    expect(left).toBeGreaterThanOrEqual(55 - 1e-6);
    expect(top).toBeGreaterThanOrEqual(31.5 - 1e-6);
    expect(right).toBeLessThanOrEqual(canvas.width - 55 + 1e-6);
    expect(bottom).toBeLessThanOrEqual(canvas.height - 31.5 + 1e-6);
    expect((left + right) / 2).toBeCloseTo(canvas.width / 2, 5);
    expect((top + bottom) / 2).toBeCloseTo(canvas.height / 2, 5);
  });

  it('lowers the lower zoom limit only for a graph that fits further out', () => {
    expect(minZoomFor(0.5)).toBe(MIN_ZOOM);
    expect(minZoomFor(MIN_ZOOM)).toBe(MIN_ZOOM);
    expect(minZoomFor(0.02)).toBe(0.02);
  });
});

describe('level of detail', () => {
  it.each([
    [MAX_ZOOM, false],
    [1, false],
    [DETAIL_ZOOM, false],
    [DETAIL_ZOOM - 0.01, true],
    [MIN_ZOOM, true],
    [0.02, true],
  ])('at zoom %s the boxes are plain: %s', (zoom, plain) => {
    expect(isPlainZoom(zoom)).toBe(plain);
  });
});
