// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeResizeObserver } from '../../../tests/helpers';
import { defaultLayout, type OverviewLayout } from './layout';
import { TileGrid } from './TileGrid';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** Runs the page's next frames: the grid adds a few tiles each. */
async function frames(count: number) {
  for (let i = 0; i < count; i++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
  }
}

/** A grid that keeps its layout like the view does and records each change, with every tile drawn. */
async function mount(configuring: boolean, start: OverviewLayout = defaultLayout()) {
  const changes: Array<{ order: string[]; hidden: string[]; save: boolean }> = [];
  let layout = start;
  const draw = () =>
    act(() =>
      root.render(
        <TileGrid
          layout={layout}
          configuring={configuring}
          renderTile={(id) => <span data-content={id}>{id}</span>}
          onChange={(next, save) => {
            changes.push({ order: next.order, hidden: next.hidden, save });
            layout = next;
            draw();
          }}
        />,
      ),
    );
  draw();
  await frames(10);
  return { changes, layout: () => layout };
}

const tile = (id: string) => container.querySelector(`[data-tile="${id}"]`)!;
const button = (label: string) => container.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;
const order = () => [...container.querySelectorAll('[data-tile]')].map((t) => t.getAttribute('data-tile'));

function enter(target: Element) {
  act(() => {
    target.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, relatedTarget: document.body }));
  });
}

describe('tile grid', () => {
  it('shows every step of a drag at once but reports one layout to save when the pointer is released', async () => {
    const { changes } = await mount(true);
    act(() => {
      button('Verbundene Geräte verschieben').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    });
    expect(tile('connectedDevices').className).toContain('border-primary');
    enter(tile('activeHubs'));
    enter(tile('warnings'));
    expect(order().indexOf('connectedDevices')).toBe(4);
    expect(changes.map((c) => c.save)).toEqual([false, false]);
    act(() => {
      window.dispatchEvent(new PointerEvent('pointerup'));
    });
    expect(changes.map((c) => c.save)).toEqual([false, false, true]);
    expect(changes[2].order.indexOf('connectedDevices')).toBe(4);
    // after the release, entering tiles moves nothing
    enter(tile('controllers'));
    expect(changes).toHaveLength(3);
  });

  it('saves nothing when a drag ends where it started', async () => {
    const { changes } = await mount(true);
    act(() => {
      button('Controller verschieben').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    });
    act(() => {
      window.dispatchEvent(new PointerEvent('pointerup'));
    });
    expect(changes).toEqual([]);
  });

  it('saves at once on arrows and the eye, also when an arrow changes nothing', async () => {
    const { changes } = await mount(true);
    act(() => button('Verbundene Geräte nach vorn').click());
    act(() => button('Controller nach hinten').click());
    act(() => button('Energie ausblenden').click());
    expect(changes.map((c) => c.save)).toEqual([true, true, true]);
    expect(changes[1].order.slice(0, 3)).toEqual(['connectedDevices', 'activeHubs', 'controllers']);
    expect(changes[2].hidden).toEqual(['powerInfo']);
    // the hidden tile stays in place while configuring, dashed, with its note instead of its content
    expect(tile('powerInfo').className).toContain('border-dashed');
    expect(tile('powerInfo').querySelector('[data-content]')).toBeNull();
    expect(button('Energie einblenden')).not.toBeNull();
  });

  it('does not mount hidden tiles outside configuring mode and has no bars', async () => {
    await mount(false, { ...defaultLayout(), hidden: ['powerInfo', 'warnings'] });
    expect(order()).toEqual(defaultLayout().order.filter((id) => id !== 'powerInfo' && id !== 'warnings'));
    expect(container.querySelector('button[aria-label$="verschieben"]')).toBeNull();
  });

  it('takes its columns from the width the layout reports, before that frame is painted', async () => {
    const { report } = fakeResizeObserver();
    const read = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect');
    await mount(false);
    const columns = () => container.querySelector<HTMLElement>('[data-testid="tile-grid"]')!.style.gridTemplateColumns;
    expect(columns()).toBe('repeat(12, minmax(0, 1fr))');
    // the observer reports from the browser's frame, outside of React: the grid is drawn anew at once
    const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    env.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      report(800);
      expect(columns()).toBe('repeat(2, minmax(0, 1fr))');
      report(500);
      expect(columns()).toBe('repeat(1, minmax(0, 1fr))');
    } finally {
      env.IS_REACT_ACT_ENVIRONMENT = true;
    }
    expect(read).not.toHaveBeenCalled();
    read.mockRestore();
  });

  it('draws its first tiles with the first frame and the others a few a frame after, in order', async () => {
    act(() =>
      root.render(
        <TileGrid layout={defaultLayout()} configuring={false} renderTile={(id) => <span>{id}</span>} onChange={() => {}} />,
      ),
    );
    const first = order();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(11);
    expect(first).toEqual(defaultLayout().order.slice(0, first.length));
    await frames(10);
    expect(order()).toEqual(defaultLayout().order);
  });
});
