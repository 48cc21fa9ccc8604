// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeResizeObserver } from '../../tests/helpers';
import { observeWidth } from './chartTheme';

/** An element laid out `width` px wide, counting how often its box is read. */
function element(width: number) {
  const el = document.createElement('div');
  const reads = vi.spyOn(el, 'getBoundingClientRect').mockImplementation(() => ({ width }) as DOMRect);
  return { el, reads };
}

afterEach(() => vi.unstubAllGlobals());

describe('following an element’s width', () => {
  it('with `now`, takes the first width from the observer instead of forcing a layout', () => {
    const { report } = fakeResizeObserver();
    const { el, reads } = element(800);
    const widths: number[] = [];
    const stop = observeWidth(el, (w) => widths.push(w), { now: true });
    expect(widths).toEqual([]);
    report(800);
    report(800);
    report(0); // hidden: the last width stays
    report(640);
    expect(widths).toEqual([800, 640]);
    stop();
    report(500);
    expect(widths).toEqual([800, 640]);
    expect(reads).not.toHaveBeenCalled();
  });

  it('without `now`, reports only changes from the width it had when asked', () => {
    const { report } = fakeResizeObserver();
    const { el } = element(800);
    const widths: number[] = [];
    observeWidth(el, (w) => widths.push(w));
    report(800);
    report(720);
    expect(widths).toEqual([720]);
  });

  it('without an observer, hands the width over after the caller’s own work, and not once stopped', async () => {
    vi.stubGlobal('ResizeObserver', undefined);
    const widths: number[] = [];
    observeWidth(element(800).el, (w) => widths.push(w), { now: true });
    expect(widths).toEqual([]);
    await Promise.resolve();
    expect(widths).toEqual([800]);

    const stop = observeWidth(element(600).el, (w) => widths.push(w), { now: true });
    stop();
    await Promise.resolve();
    expect(widths).toEqual([800]);
  });
});
