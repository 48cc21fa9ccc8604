import { describe, expect, it } from 'vitest';
import { fitViewport, graphBounds, READABLE_ZOOM } from './viewport';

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

  // [case, bounds, drawn nodes, expected zoom, where the graph's left and top edges land on screen]
  it.each([
    // a short, wide bus of 11 nodes: fitted it would be at 0.52 with 7 px text; it stays readable,
    // starts at the left edge and is centred from top to bottom
    ['small wide graph', { x: 0, y: 0, width: 1900, height: 250 }, 11, READABLE_ZOOM, { left: 55, top: 215 }],
    // a small graph that fits at a larger zoom keeps that zoom, centred
    ['small graph that fits', { x: 0, y: 0, width: 500, height: 200 }, 5, 1.98, null],
    ['tiny graph, up to the largest zoom', { x: 0, y: 0, width: 230, height: 64 }, 1, 2, null],
    // a large bus is fitted down to the smallest zoom; what still does not fit starts at the top
    ['large bus', { x: 0, y: 0, width: 1900, height: 42000 }, 1000, 0.1, { left: 455, top: 31.5 }],
    ['mid-sized bus above the small limit', { x: 0, y: 0, width: 1900, height: 2500 }, 60, (630 * 0.9) / 2500, null],
  ])('%s', (_, bounds, nodes, zoom, edges) => {
    const v = fitViewport(bounds, canvas, nodes);
    expect(v.zoom).toBeCloseTo(zoom, 5);
    if (edges) {
      expect(v.x + bounds.x * v.zoom).toBeCloseTo(edges.left, 5);
      expect(v.y + bounds.y * v.zoom).toBeCloseTo(edges.top, 5);
    } else {
      // centred both ways
      expect(v.x + (bounds.x + bounds.width / 2) * v.zoom).toBeCloseTo(canvas.width / 2, 5);
      expect(v.y + (bounds.y + bounds.height / 2) * v.zoom).toBeCloseTo(canvas.height / 2, 5);
    }
  });

  it('places a graph that does not start at the origin by its own edges', () => {
    const v = fitViewport({ x: 500, y: -80, width: 1900, height: 250 }, canvas, 11);
    expect(v.x + 500 * v.zoom).toBeCloseTo(55, 5);
    expect(v.y + (-80 + 125) * v.zoom).toBeCloseTo(315, 5);
  });
});
