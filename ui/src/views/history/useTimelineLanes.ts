import { useMemo, useState } from 'react';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import type { TimelineState } from './historyStore';
import { connectionOverlaps, type TimeRange } from './model';
import { buildLanes, timeWindow } from './timelineModel';

/**
 * What the timeline chart draws: a lane per shown device with its connections in the range,
 * and the time window around them. While a newer read of the timeline is under way the chart
 * keeps what it draws: every refresh of the list moves "now" and asks for the timeline again,
 * and drawing the old connections against the new "now" first would build the whole chart
 * twice per refresh.
 */
export function useTimelineLanes(shown: RecordedDeviceRow[], range: TimeRange | null, timeline: TimelineState, nowMs: number) {
  const connections = useMemo(
    () => (range === null ? timeline.sessions : timeline.sessions.filter((s) => connectionOverlaps(s, range, nowMs))),
    [timeline.sessions, range, nowMs],
  );
  const { lanes, total } = useMemo(() => buildLanes(shown, connections, nowMs), [shown, connections, nowMs]);
  const window_ = useMemo(() => timeWindow(lanes, range, nowMs), [lanes, range, nowMs]);
  const chartInput = useMemo(() => ({ lanes, total, window: window_, nowMs }), [lanes, total, window_, nowMs]);
  const [drawn, setDrawn] = useState(chartInput);
  if (drawn !== chartInput && !(timeline.loading && timeline.loaded)) setDrawn(chartInput);
  return drawn;
}
