import { describe, expect, it } from 'vitest';
import { MAP_SIZE, boxesPath, mapFrame, pannedBy, visibleArea, zoomedBy } from './overviewMap';

const box = (id: string, x: number, y: number, width = 100, height = 50) => ({ id, x, y, width, height });

describe('topology minimap geometry', () => {
  it('draws every node box as one closed sub-path of a single path', () => {
    const path = boxesPath([box('a', 0, 0), box('b', 300, 120, 220, 60)]);
    expect(path).toBe('M0,0h100v50h-100zM300,120h220v60h-220z');
    expect(boxesPath([])).toBe('');
  });

  it('finds the shown part of the graph from the viewport', () => {
    expect(visibleArea({ x: -200, y: 100, zoom: 0.5 }, { width: 800, height: 600 })).toEqual({
      x: 400,
      y: -200,
      width: 1600,
      height: 1200,
    });
  });

  it.each([
    ['a wide graph fills the width', { x: 0, y: 0, width: 4000, height: 1000 }, { x: 0, y: 0, width: 400, height: 300 }],
    ['a tall graph fills the height', { x: 0, y: 0, width: 1000, height: 6000 }, { x: 0, y: 0, width: 400, height: 300 }],
    [
      'a shown part beyond the graph widens the frame',
      { x: 0, y: 0, width: 400, height: 300 },
      { x: 2000, y: 2000, width: 400, height: 300 },
    ],
    ['no graph at all', null, { x: 10, y: 20, width: 400, height: 300 }],
  ])('frames graph and shown part with the box aspect: %s', (_, graph, shown) => {
    const f = mapFrame(graph, shown);
    expect(f.width / f.height).toBeCloseTo(MAP_SIZE.width / MAP_SIZE.height, 6);
    expect(f.scale).toBeCloseTo(f.width / MAP_SIZE.width, 9);
    for (const r of graph ? [graph, shown] : [shown]) {
      expect(f.x).toBeLessThan(r.x);
      expect(f.y).toBeLessThan(r.y);
      expect(f.x + f.width).toBeGreaterThan(r.x + r.width);
      expect(f.y + f.height).toBeGreaterThan(r.y + r.height);
    }
  });

  it('pans the graph along with the dragged area: one minimap pixel is scale graph units', () => {
    const frame = mapFrame({ x: 0, y: 0, width: 2000, height: 1500 }, { x: 0, y: 0, width: 500, height: 400 });
    const moved = pannedBy({ x: 0, y: 0, zoom: 0.5 }, frame, 10, -4);
    const before = visibleArea({ x: 0, y: 0, zoom: 0.5 }, { width: 800, height: 600 });
    const after = visibleArea(moved, { width: 800, height: 600 });
    expect(after.x - before.x).toBeCloseTo(10 * frame.scale, 6);
    expect(after.y - before.y).toBeCloseTo(-4 * frame.scale, 6);
    expect(moved.zoom).toBe(0.5);
  });

  it.each([
    ['in', 2, 1],
    ['out', 0.25, 0.125],
    ['in beyond the largest zoom', 100, 2],
    ['out beyond the smallest zoom', 0.001, 0.1],
  ])('zooms %s about the centre of the shown part, within the limits', (_, factor, zoom) => {
    const canvas = { width: 800, height: 600 };
    const start = { x: -300, y: 50, zoom: 0.5 };
    const next = zoomedBy(start, canvas, factor, { minZoom: 0.1, maxZoom: 2 });
    expect(next.zoom).toBeCloseTo(zoom, 9);
    const centre = (v: typeof start) => {
      const a = visibleArea(v, canvas);
      return [a.x + a.width / 2, a.y + a.height / 2];
    };
    expect(centre(next)[0]).toBeCloseTo(centre(start)[0], 6);
    expect(centre(next)[1]).toBeCloseTo(centre(start)[1], 6);
  });
});
