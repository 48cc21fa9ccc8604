import { describe, expect, it } from 'vitest';
import {
  DEFAULT_TILE_ORDER,
  gridColumns,
  moveTile,
  parseOverviewLayout,
  serializeOverviewLayout,
  toggleTileHidden,
  type OverviewLayout,
} from './layout';

const order = [...DEFAULT_TILE_ORDER];

describe('reading the stored layout', () => {
  it.each([
    ['never written', null],
    ['empty', ''],
    ['blank', '   \n'],
    ['not JSON', '{"order": ['],
    ['an array', '["controllers"]'],
    ['null', 'null'],
    ['a number', '7'],
  ])('gives the default layout when the text is %s', (_, text) => {
    expect(parseOverviewLayout(text)).toEqual({ version: 1, order, hidden: [] });
  });

  it('keeps the first of repeated ids, drops strangers and appends missing ids in default order', () => {
    const parsed = parseOverviewLayout(
      JSON.stringify({
        version: 7,
        order: ['warnings', 'nope', 'controllers', 'warnings', 42],
        hidden: ['powerInfo', 'x', 'powerInfo'],
      }),
    );
    expect(parsed.order.slice(0, 2)).toEqual(['warnings', 'controllers']);
    expect(parsed.order.slice(2)).toEqual(order.filter((id) => id !== 'warnings' && id !== 'controllers'));
    expect(parsed.hidden).toEqual(['powerInfo', 'powerInfo']);
    expect(parsed.version).toBe(1);
    expect(serializeOverviewLayout(parsed).startsWith('{"version":1,"order":["warnings","controllers",')).toBe(true);
  });

  it('treats lists that are not arrays as empty', () => {
    expect(parseOverviewLayout('{"order":"controllers","hidden":{"a":1}}')).toEqual({ version: 1, order, hidden: [] });
  });

  it('writes compact JSON with version, order and hidden in this order and reads it back', () => {
    const layout: OverviewLayout = { version: 1, order: [...order].reverse(), hidden: ['topTalkers'] };
    const text = serializeOverviewLayout(layout);
    expect(text).not.toMatch(/\s/);
    expect(Object.keys(JSON.parse(text))).toEqual(['version', 'order', 'hidden']);
    expect(parseOverviewLayout(text)).toEqual(layout);
  });
});

describe('changing the layout', () => {
  const base: OverviewLayout = { version: 1, order, hidden: ['warnings'] };

  it.each([
    ['first tile forward stays first', 'connectedDevices', -1, 0],
    ['last tile backward stays last', 'recentEvents', order.length, order.length - 1],
    ['a tile to the front', 'powerInfo', 0, 0],
    ['a tile one back', 'controllers', 2, 2],
    ['a fractional index is cut', 'controllers', 3.7, 3],
  ] as const)('moves %s', (_, id, index, expected) => {
    const moved = moveTile(base, id, index);
    expect(moved.order.indexOf(id)).toBe(expected);
    expect([...moved.order].sort()).toEqual([...order].sort());
    expect(moved.hidden).toEqual(['warnings']);
  });

  it('hides a tile by appending it and shows it again by removing every occurrence', () => {
    const hidden = toggleTileHidden(base, 'powerInfo');
    expect(hidden.hidden).toEqual(['warnings', 'powerInfo']);
    expect(toggleTileHidden({ ...base, hidden: ['powerInfo', 'warnings', 'powerInfo'] }, 'powerInfo').hidden).toEqual([
      'warnings',
    ]);
    expect(hidden.order).toEqual(order);
  });

  it.each([
    [300, 1],
    [671, 1],
    [672, 2],
    [1023, 2],
    [1024, 12],
  ])('lays a %i px wide grid out in %i column(s)', (w, c) => {
    expect(gridColumns(w)).toBe(c);
  });
});
