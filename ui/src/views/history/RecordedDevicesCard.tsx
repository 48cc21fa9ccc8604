import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { tr } from '../../shell/i18n';
import { flattenDevices } from '../../shell/devices';
import { useAppStore } from '../../stores/appStore';
import { useGrowingCount } from '../../widgets/progressive';
import { Card, EmptyState } from '../../widgets/widgets';
import type { RecordedDeviceRow } from '../../shell/wire.gen';
import { useCardWidth } from './cardWidth';
import { ConnectionTimeline } from './ConnectionTimeline';
import { HistoryFilterBar } from './HistoryFilterBar';
import { useHistoryStore } from './historyStore';
import { ImportNote } from './ImportNote';
import { START_FILTER, type HistoryFilter } from './model';
import { columnsFor } from './recordedColumns';
import { RecordedDevicesTable } from './RecordedDevicesTable';
import { nothingRecorded, readFailed, readingHistory } from './recordedStates';
import { useKeptColumnWidths } from './useKeptColumnWidths';
import { useShownDevices } from './useShownDevices';
import { useTimelineLanes } from './useTimelineLanes';

const REFRESH_AGAIN_MS = 600;

/** Rows added to a long table per frame: a year of history for many devices never holds up the page. */
const ROWS_PER_FRAME = 20;

/** The card's count of devices, with how many of them the filter shows; none before the list is there. */
function countText(ready: boolean, recorded: number, shown: number): string | null {
  if (!ready || recorded === 0) return null;
  return shown === recorded
    ? tr(`${recorded} Geräte`, `${recorded} devices`)
    : tr(`${shown} von ${recorded} Geräten`, `${shown} of ${recorded} devices`);
}

/** The card of the recorded devices: filter, timeline and table, each device's connections unfolding below it. */
export function RecordedDevicesCard({ onForget }: { onForget: (row: RecordedDeviceRow) => void }) {
  const recorded = useHistoryStore((s) => s.recorded);
  const recordedState = useHistoryStore((s) => s.recordedState);
  const recordedError = useHistoryStore((s) => s.recordedError);
  const nowMs = useHistoryStore((s) => s.recordedAtMs);
  const sessions = useHistoryStore((s) => s.sessions);
  const timeline = useHistoryStore((s) => s.timeline);
  const loadRecorded = useHistoryStore((s) => s.loadRecorded);
  const loadSessions = useHistoryStore((s) => s.loadSessions);
  const closeSessions = useHistoryStore((s) => s.closeSessions);
  const seq = useAppStore((s) => s.snapshot?.seq ?? null);
  const snapshot = useAppStore((s) => s.snapshot);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const [filter, setFilter] = useState<HistoryFilter>(START_FILTER);
  const [contentRef, width] = useCardWidth();

  // Read when shown and on every change of the bus, once more a little later for the writer to catch up.
  useEffect(() => {
    void loadRecorded();
    const timer = window.setTimeout(() => void loadRecorded(), REFRESH_AGAIN_MS);
    return () => window.clearTimeout(timer);
  }, [seq, loadRecorded]);

  const ready = recordedState === 'ready';
  const { range, warning, shown, categories } = useShownDevices({ filter, recorded, ready, timeline, nowMs });
  const drawn = useTimelineLanes(shown, range, timeline, nowMs);
  const columns = useMemo(() => columnsFor(width), [width]);
  const drawnRows = useGrowingCount(shown.length, ROWS_PER_FRAME);
  const tableRef = useRef<HTMLTableElement>(null);
  const shares = useKeptColumnWidths(tableRef, JSON.stringify(columns), drawnRows);

  const toggle = useCallback(
    (deviceId: string) => {
      if (deviceId in useHistoryStore.getState().sessions) closeSessions(deviceId);
      else void loadSessions(deviceId);
    },
    [closeSessions, loadSessions],
  );
  const forgetRef = useRef(onForget);
  forgetRef.current = onForget;
  const forget = useCallback((row: RecordedDeviceRow) => forgetRef.current(row), []);
  const onLane = (deviceId: string) => {
    if (flattenDevices(snapshot).some((r) => r.device.stableId === deviceId)) {
      selectDevice(deviceId);
      return;
    }
    if (!(deviceId in useHistoryStore.getState().sessions)) void loadSessions(deviceId);
    requestAnimationFrame(() =>
      document.getElementById(`chronik-${deviceId}`)?.scrollIntoView({ block: 'nearest', inline: 'nearest' }),
    );
  };

  let content: ReactNode;
  if (recordedState === 'error') {
    content = <EmptyState {...readFailed(recordedError, () => void loadRecorded())} />;
  } else if (ready && recorded.length === 0) {
    content = <EmptyState {...nothingRecorded()} />;
  } else if (ready) {
    content = (
      <>
        <HistoryFilterBar
          filter={filter}
          warning={warning}
          categories={categories}
          onChange={(next) => setFilter((f) => ({ ...f, ...next }))}
        />
        {shown.length > 0 && (
          <ConnectionTimeline
            timeline={timeline}
            lanes={drawn.lanes}
            total={drawn.total}
            window={drawn.window}
            nowMs={drawn.nowMs}
            onSelect={onLane}
          />
        )}
        {shown.length === 0 ? (
          <EmptyState
            title={tr('Kein Gerät passt zur Auswahl', 'No device matches the selection')}
            description={tr('Suche und Filter schließen alle Zeilen aus.', 'Search and filters exclude all rows.')}
          />
        ) : (
          <RecordedDevicesTable
            tableRef={tableRef}
            shares={shares}
            columns={columns}
            shown={shown}
            drawnRows={drawnRows}
            sessions={sessions}
            width={width}
            nowMs={nowMs}
            onToggle={toggle}
            onForget={forget}
          />
        )}
      </>
    );
  } else {
    content = <EmptyState {...readingHistory()} />;
  }

  const count = countText(ready, recorded.length, shown.length);
  return (
    <Card
      title={tr('Aufgezeichnete Geräte', 'Recorded devices')}
      actions={
        count !== null ? (
          <span className="text-xs text-text-secondary" data-testid="history-count">
            {count}
          </span>
        ) : undefined
      }
    >
      <div ref={contentRef}>
        {content}
        <ImportNote />
      </div>
    </Card>
  );
}
