import { useEffect, useMemo } from 'react';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import { useHistoryStore, type TimelineState } from './historyStore';
import { categoryChoices, filterDevices, filterRange, type HistoryFilter } from './model';

/**
 * The recorded devices the filter lets through, the range it stands for (with a warning on a
 * range that cannot be), and the categories to choose from. The connections of the range are
 * read for the timeline once the list is there: the range filter reads them too.
 */
export function useShownDevices({
  filter,
  recorded,
  ready,
  timeline,
  nowMs,
}: {
  filter: HistoryFilter;
  recorded: RecordedDeviceRow[];
  ready: boolean;
  timeline: TimelineState;
  nowMs: number;
}) {
  const loadTimeline = useHistoryStore((s) => s.loadTimeline);
  const { range, warning } = useMemo(() => filterRange(filter, nowMs), [filter, nowMs]);
  const fromMs = range?.from ?? 0;
  const toMs = range?.to ?? nowMs + 1;
  useEffect(() => {
    if (ready) void loadTimeline(fromMs, toMs);
  }, [ready, fromMs, toMs, loadTimeline]);

  const timelineView = useMemo(
    () => ({ loaded: timeline.loaded, truncated: timeline.truncated, fromMs: timeline.fromMs, sessions: timeline.sessions }),
    [timeline.loaded, timeline.truncated, timeline.fromMs, timeline.sessions],
  );
  const shown = useMemo(
    () => filterDevices(recorded, filter, range, timelineView, nowMs),
    [recorded, filter, range, timelineView, nowMs],
  );
  const categories = useMemo(() => categoryChoices(recorded), [recorded]);
  return { range, warning, shown, categories };
}
