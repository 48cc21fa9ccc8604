// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeResizeObserver, reactRoot } from '../../../tests/helpers';
import { ConnectionTimelineChart } from './ConnectionTimeline';
import { CONNECTIONS_PER_STEP, drawingSteps, traceLaneBars, type Lane } from './timelineModel';
import { H, NOW, obs } from './testRows';

// every trace of a lane's bars into the chart's path is counted
vi.mock('./timelineModel', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./timelineModel')>();
  return { ...actual, traceLaneBars: vi.fn(actual.traceLaneBars) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted = reactRoot();

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(traceLaneBars).mockClear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A lane of `count` closed connections of half an hour, one every two hours up to now. */
function lane(index: number, count: number): Lane {
  const deviceId = `dev-${index}`;
  return {
    deviceId,
    name: `Device ${index}`,
    sessions: Array.from({ length: count }, (_, i) =>
      obs({
        observationId: index * 100_000 + i,
        deviceId,
        connectedAtMs: NOW - (i + 1) * 2 * H,
        disconnectedAtMs: NOW - (i + 1) * 2 * H + H / 2,
      }),
    ),
  };
}

/** A lane's connections as a share of what one step of building the chart draws. */
const part = (share: number) => Math.round(CONNECTIONS_PER_STEP * share);

describe('building the timeline chart', () => {
  it('draws the lanes a few at a time, each lane traced once, and shows the chart when every lane is in', async () => {
    const { report } = fakeResizeObserver();
    const lanes = [lane(0, part(0.6)), lane(1, part(0.6)), lane(2, part(0.25)), lane(3, part(0.65))];
    const steps = drawingSteps(lanes);
    expect(steps.length).toBeGreaterThan(2);
    const window = { from: NOW - 2000 * 2 * H, to: NOW };
    act(() => mounted.root.render(<ConnectionTimelineChart lanes={lanes} window={window} nowMs={NOW} onSelect={() => {}} />));
    const host = mounted.container.querySelector('[data-testid="connection-timeline-chart"]') as HTMLElement;
    const shown = () => [...host.children].filter((el) => (el as HTMLElement).style.visibility !== 'hidden');
    act(() => report(1000));

    // a task builds the axes, then a task each draws the lanes of a step
    const tracedPerTask: number[] = [];
    for (let task = 0; task <= steps.length; task++) {
      expect(shown()).toHaveLength(0);
      const before = vi.mocked(traceLaneBars).mock.calls.length;
      await act(async () => {
        await vi.advanceTimersToNextTimerAsync();
      });
      tracedPerTask.push(vi.mocked(traceLaneBars).mock.calls.length - before);
    }
    const lanesPerStep = steps.map((end, i) => end - (i === 0 ? 0 : steps[i - 1]));
    expect(tracedPerTask).toEqual([0, ...lanesPerStep]);
    expect(shown()).toHaveLength(1);
    expect(host.querySelectorAll('svg')).toHaveLength(1);
  });

  it.each([
    // the first chart has traced its first lane when the refresh comes
    ['"now" a few seconds on: the chart being built goes on, each lane traced once', 5_000, 3],
    ['"now" a day on: a new chart is built, its lanes traced anew', 24 * H, 1 + 3],
  ])('a refresh while the chart is built, %s', async (_, stepMs, traces) => {
    const { report } = fakeResizeObserver();
    const lanes = [lane(0, part(0.6)), lane(1, part(0.6)), lane(2, part(0.25))];
    const draw = (now: number) =>
      act(() =>
        mounted.root.render(
          <ConnectionTimelineChart lanes={lanes} window={{ from: NOW - 4000 * H, to: now }} nowMs={now} onSelect={() => {}} />,
        ),
      );
    draw(NOW);
    act(() => report(1000));
    // the axes and the first lanes are drawn, hidden, when the list is read again
    for (let task = 0; task < 2; task++) {
      await act(async () => {
        await vi.advanceTimersToNextTimerAsync();
      });
    }
    draw(NOW + stepMs);
    act(() => report(1000));
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    const host = mounted.container.querySelector('[data-testid="connection-timeline-chart"]') as HTMLElement;
    expect(host.children).toHaveLength(1);
    expect(vi.mocked(traceLaneBars).mock.calls.length).toBe(traces);
  });
});
