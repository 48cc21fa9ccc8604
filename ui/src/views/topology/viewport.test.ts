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

  // [case, bounds, expected zoom, where the graph's left and top edges land on screen, or null when centred]
  it.each([
    // a short, wide bus of 11 nodes: fitted it would be at 0.52 with 7 px text; it stays readable,
    // starts at the left edge and is centred from top to bottom
    ['small wide graph', { x: 0, y: 0, width: 1900, height: 250 }, READABLE_ZOOM, { left: 55, top: 215 }],
    // a graph that fits at a larger zoom keeps that zoom, centred
    ['small graph that fits', { x: 0, y: 0, width: 500, height: 200 }, 1.98, null],
    ['tiny graph, up to the largest zoom', { x: 0, y: 0, width: 230, height: 64 }, 2, null],
    // a large bus opens readable on its top-left corner
    ['large bus', { x: 0, y: 0, width: 5092, height: 8843 }, READABLE_ZOOM, { left: 55, top: 31.5 }],
    // a tall, narrow graph: centred across, from the top down
    ['tall narrow graph', { x: 0, y: 0, width: 600, height: 4000 }, READABLE_ZOOM, { left: 310, top: 31.5 }],
  ])('%s', (_, bounds, zoom, edges) => {
    const v = fitViewport(bounds, canvas);
    expect(v.zoom).toBeCloseTo(zoom, 5);
    if (edges) {
      expect(v.x + bounds.x * v.zoom).toBeCloseTo(edges.left, 5);
      expect(v.y + bounds.y * v.zoom).toBeCloseTo(edges.top, 5);
    } else {
      expect(v.x + (bounds.x + bounds.width / 2) * v.zoom).toBeCloseTo(canvas.width / 2, 5);
      expect(v.y + (bounds.y + bounds.height / 2) * v.zoom).toBeCloseTo(canvas.height / 2, 5);
    }
  });

  it('places a graph that does not start at the origin by its own edges', () => {
    const v = fitViewport({ x: 500, y: -80, width: 1900, height: 250 }, canvas);
    expect(v.x + 500 * v.zoom).toBeCloseTo(55, 5);
    expect(v.y + (-80 + 125) * v.zoom).toBeCloseTo(315, 5);
  });
});
