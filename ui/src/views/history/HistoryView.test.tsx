// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeResizeObserver, scriptedBackend, snapshot } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { HistoryView } from './HistoryView';
import { historyClock, useHistoryStore } from './historyStore';
import { formatDateTime } from './model';
import { H, NOW, obs, recorded } from './testRows';

// every drawn date cell formats its time: the calls tell which rows were drawn
vi.mock('./model', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./model')>();
  return { ...actual, formatDateTime: vi.fn(actual.formatDateTime) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const appInitial = useAppStore.getState();
const historyInitial = useHistoryStore.getState();
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  useAppStore.setState({ ...appInitial, snapshot: snapshot(1) }, true);
  useHistoryStore.setState(historyInitial, true);
  historyClock.now = () => NOW;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
  setLanguage('de');
});

const settle = async () => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
};

describe('history view', () => {
  it('reads the list when shown and on every bus change, each time once more 600 ms later', async () => {
    const backend = scriptedBackend({
      history_recorded: () => [recorded({ deviceId: 'a', product: '<b>x</b>&"\'\u202E' })],
      history_timeline: () => ({ sessions: [], truncated: false }),
    });
    const reads = () => backend.calls.filter((c) => c.cmd === 'history_recorded').length;
    act(() => root.render(<HistoryView />));
    await settle();
    expect(reads()).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(599);
    });
    expect(reads()).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(reads()).toBe(2);
    // a bus change while the second read is pending cancels it and starts over
    act(() => useAppStore.setState({ snapshot: snapshot(2) }));
    await settle();
    act(() => useAppStore.setState({ snapshot: snapshot(3) }));
    await settle();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    expect(reads()).toBe(5);
    // the timeline follows every read of the list
    expect(backend.calls.filter((c) => c.cmd === 'history_timeline').length).toBeGreaterThanOrEqual(1);
    // the device's strings are text
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('[data-testid="history-name"]')?.textContent).toBe('<b>x</b>&"\'\u202E');
    // leaving the view cancels the pending read
    act(() => useAppStore.setState({ snapshot: snapshot(4) }));
    await settle();
    act(() => root.unmount());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(reads()).toBe(6);
    root = createRoot(container);
  });

  it('shows the counts of the header and of the card, with and without a filter', async () => {
    setLanguage('en');
    scriptedBackend({
      history_recorded: () => [
        recorded({ deviceId: 'a', product: 'Stick', openSinceMs: NOW - 1000 }),
        recorded({ deviceId: 'b', product: 'Mouse' }),
      ],
      history_timeline: () => ({ sessions: [], truncated: false }),
    });
    act(() => root.render(<HistoryView />));
    await settle();
    expect(container.textContent).toContain('2 recorded devices, 1 currently connected');
    expect(container.querySelector('[data-testid="history-count"]')?.textContent).toBe('2 devices');
    const box = container.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    act(() => box.click());
    expect(container.querySelector('[data-testid="history-count"]')?.textContent).toBe('1 of 2 devices');
    expect(container.textContent).toContain('Reset');
  });

  it('draws a long list a slice per frame, newest first, until every device is in the table', async () => {
    const rows = Array.from({ length: 85 }, (_, i) =>
      recorded({ deviceId: `d${i}`, product: `Device ${i}`, lastSeenMs: NOW - i * 1000 }),
    );
    scriptedBackend({
      history_recorded: () => rows,
      history_timeline: () => ({ sessions: [], truncated: false }),
    });
    const drawnIds = () => [...container.querySelectorAll('tbody tr[id^="chronik-"]')].map((tr) => tr.id);
    act(() => root.render(<HistoryView />));
    await settle();
    const first = drawnIds();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(85);
    expect(first).toEqual(rows.slice(0, first.length).map((r) => `chronik-${r.deviceId}`));
    expect(container.querySelector('[data-testid="history-count"]')?.textContent).toBe('85 Geräte');
    for (let frame = 0; frame < 10 && drawnIds().length < 85; frame++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20);
      });
    }
    expect(drawnIds()).toEqual(rows.map((r) => `chronik-${r.deviceId}`));
  }, 20_000);
  it('sizes the table columns once from its first rows, as the layout reports them, and keeps those widths while more rows arrive', async () => {
    const rows = Array.from({ length: 60 }, (_, i) =>
      recorded({ deviceId: `d${i}`, product: `Device ${i}`, lastSeenMs: NOW - i * 1000 }),
    );
    scriptedBackend({
      history_recorded: () => rows,
      history_timeline: () => ({ sessions: [], truncated: false }),
    });
    // the size observer reports from the browser's frame, after its layout (the card 1200 px wide)
    const { report } = fakeResizeObserver();
    const reportLayout = () => act(() => report(1200));
    // header cells laid out by their text (10 px a character); later measurements differ
    let perChar = 10;
    let headerReads = 0;
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (this.tagName === 'TH') headerReads++;
      const width = this.tagName === 'TH' ? Math.max(4, (this.textContent ?? '').length) * perChar : 0;
      return { width, height: 0, top: 0, left: 0, right: width, bottom: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    });
    try {
      act(() => root.render(<HistoryView />));
      await settle();
      const table = container.querySelector('table')!;
      const widths = () => [...table.querySelectorAll('thead th')].map((th) => (th as HTMLElement).style.width);
      // drawing the table reads no layout: the widths wait for the layout's report
      expect(headerReads).toBe(0);
      expect(table.className).not.toContain('table-fixed');
      reportLayout();
      expect(table.className).toContain('table-fixed');
      const first = widths();
      expect(first.every((w) => w.endsWith('%'))).toBe(true);
      expect(first.reduce((sum, w) => sum + parseFloat(w), 0)).toBeCloseTo(100, 5);
      // "Name" (4 characters) against "Zuletzt gesehen" (15): the shares follow the measured widths
      const headers = [...table.querySelectorAll('thead th')].map((th) => th.textContent);
      const share = (label: string) => parseFloat(first[headers.indexOf(label)]);
      expect(share('Zuletzt gesehen') / share('Name')).toBeCloseTo(15 / 4, 5);
      perChar = 30;
      for (let frame = 0; frame < 10; frame++) {
        await act(async () => {
          await vi.advanceTimersByTimeAsync(20);
        });
        reportLayout();
      }
      expect(container.querySelectorAll('tbody tr[id^="chronik-"]')).toHaveLength(60);
      expect(widths()).toEqual(first);
    } finally {
      rect.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it('draws its rows anew only when a change of width shows or hides columns', async () => {
    scriptedBackend({
      history_recorded: () =>
        Array.from({ length: 10 }, (_, i) => recorded({ deviceId: `d${i}`, product: `Device ${i}`, lastSeenMs: NOW - i })),
      history_timeline: () => ({ sessions: [], truncated: false }),
    });
    const { report } = fakeResizeObserver();
    const layOut = (width: number) => act(() => report(width));
    const formats = vi.mocked(formatDateTime);
    try {
      act(() => root.render(<HistoryView />));
      await settle();
      const headers = () => container.querySelectorAll('thead th').length;
      layOut(1200);
      const wide = headers();
      formats.mockClear();
      // a scroll bar appears: no column comes or goes, no row is drawn again
      layOut(1185);
      expect(formats).not.toHaveBeenCalled();
      expect(headers()).toBe(wide);
      // narrower than the widest step: the first-seen column goes and the rows are drawn anew
      layOut(1000);
      expect(headers()).toBe(wide - 1);
      expect(formats).toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('the history timeline across refreshes of the list', () => {
  // The chart's host is laid out 1000 px wide: a day of axis is about 109 s a pixel.
  const chartOnScreen = () =>
    [...(container.querySelector('[data-testid="connection-timeline-chart"]')?.children ?? [])].filter(
      (el) => (el as HTMLElement).style.visibility !== 'hidden',
    );
  const frames = async (count: number) => {
    for (let frame = 0; frame < count; frame++) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(20);
      });
    }
  };

  it.each([
    ['"now" a few seconds on, the same connections: the chart on screen stays', 5_000, false, true],
    ['"now" ten minutes on: a new chart', 600_000, false, false],
    ['a connection ended meanwhile: a new chart', 5_000, true, false],
  ])('%s', async (_, stepMs, ended, kept) => {
    let now = NOW;
    historyClock.now = () => now;
    let ending: number | null = null;
    scriptedBackend({
      history_recorded: () => [recorded({ deviceId: 'dev-a', product: 'Stick', lastSeenMs: now, openSinceMs: NOW - 3 * H })],
      history_timeline: () => ({
        sessions: [
          obs({ connectedAtMs: NOW - 20 * H, disconnectedAtMs: NOW - 10 * H }),
          obs({ observationId: 2, connectedAtMs: NOW - 3 * H, disconnectedAtMs: ending }),
        ],
        truncated: false,
      }),
    });
    // no layout here: the chart reads its width from the host's box
    vi.stubGlobal('ResizeObserver', undefined);
    const rect = vi
      .spyOn(Element.prototype, 'getBoundingClientRect')
      .mockImplementation(
        () => ({ width: 1000, height: 0, top: 0, left: 0, right: 1000, bottom: 0, x: 0, y: 0, toJSON: () => ({}) }) as DOMRect,
      );
    try {
      act(() => root.render(<HistoryView />));
      await frames(10);
      const first = chartOnScreen();
      expect(first).toHaveLength(1);
      now = NOW + stepMs;
      if (ended) ending = NOW + 1000;
      // the second read of the list, and the timeline read it asks for
      await frames(40);
      expect(useHistoryStore.getState().recordedAtMs).toBe(now);
      expect(useHistoryStore.getState().timeline.loading).toBe(false);
      const after = chartOnScreen();
      expect(after).toHaveLength(1);
      expect(after[0] === first[0]).toBe(kept);
    } finally {
      rect.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
