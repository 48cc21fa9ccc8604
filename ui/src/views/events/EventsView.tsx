import { memo, useMemo, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Bell, Pause, Play, Trash2 } from 'lucide-react';
import { viewInfo } from '../../shell/views';
import { EVENT_KIND_LABELS, eventDetailText, eventTone, filterEvents } from '../../shell/events';
import { flattenDevices } from '../../shell/devices';
import { useAppStore } from '../../stores/appStore';
import { useEventStore } from '../../stores/eventStore';
import { Badge, Button, EmptyState, IconButton, SearchField, ViewHeader } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import {
  E,
  EVENT_TONE_FILTERS,
  EVENT_TONE_ORDER,
  EVENT_TONE_STYLES,
  countLine,
  eventTimeText,
  lossLine,
  newSincePause,
  pausedLine,
  useFeedFreezeStore,
} from './feed';
import type { DeviceEvent } from '../../shell/wire.gen';

const ROW_HEIGHT = 44;

function Chip({ active, title, onClick, children }: { active: boolean; title: string; onClick: () => void; children: string }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      title={title}
      onClick={onClick}
      className={
        'h-6 rounded-full border px-2.5 text-xs ' +
        (active ? 'border-primary text-primary' : 'border-border text-text-secondary hover:text-text-primary')
      }
    >
      {children}
    </button>
  );
}

/** One row's content; an event never changes, so a row that only moves is not redrawn. */
const EventRowContent = memo(function EventRowContent({ event }: { event: DeviceEvent }) {
  const detail = eventDetailText(event);
  const tone = eventTone(event.kind);
  return (
    <>
      <span className="shrink-0 font-mono text-[11px] text-muted">{eventTimeText(event.timestampUtcMs)}</span>
      <span aria-hidden="true" className="h-4 w-px shrink-0 bg-border" />
      <span className="shrink-0">
        <Badge toneClassName={EVENT_TONE_STYLES[tone]}>{EVENT_KIND_LABELS()[event.kind] ?? event.kind}</Badge>
      </span>
      <span className="min-w-0 flex-1 truncate text-sm" data-event-name>
        {event.displayName}
      </span>
      {detail && <span className="shrink-0 text-xs text-text-secondary">{detail}</span>}
      {event.portKey && (
        <span className="shrink-0 font-mono text-[11px] text-muted">Port {event.portKey.portChain.join('.')}</span>
      )}
    </>
  );
});

function EventList({ events, connected }: { events: DeviceEvent[]; connected: Set<string> }) {
  const selectDevice = useAppStore((s) => s.selectDevice);
  const scroller = useRef<HTMLDivElement | null>(null);
  const virtualizer = useVirtualizer({
    count: events.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
    getItemKey: (index) => events[index].id,
  });
  const rowClass = 'absolute left-0 flex w-full items-center gap-3 border-b border-border/60 px-3 text-left';
  return (
    <div
      ref={scroller}
      role="log"
      aria-live="polite"
      data-list="events"
      className="h-[60vh] min-h-[320px] overflow-y-auto rounded-md border border-border bg-surface"
    >
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {virtualizer.getVirtualItems().map((item) => {
          const event = events[item.index];
          const style = { top: item.start, height: ROW_HEIGHT };
          const clickable = event.stableId !== null && connected.has(event.stableId);
          if (clickable) {
            return (
              <button
                key={item.key}
                type="button"
                data-event-row={event.id}
                style={style}
                onClick={() => selectDevice(event.stableId)}
                className={`${rowClass} hover:bg-surface-elevated`}
              >
                <EventRowContent event={event} />
              </button>
            );
          }
          return (
            <div
              key={item.key}
              data-event-row={event.id}
              style={style}
              title={event.stableId === null ? E.noDevice() : E.gone()}
              className={rowClass}
            >
              <EventRowContent event={event} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function EventsView() {
  const info = viewInfo('events');
  const events = useEventStore((s) => s.events);
  const droppedCount = useEventStore((s) => s.droppedCount);
  const discardedCount = useEventStore((s) => s.discardedCount);
  const toneFilter = useEventStore((s) => s.toneFilter);
  const query = useEventStore((s) => s.query);
  const paused = useEventStore((s) => s.paused);
  const frozen = useFeedFreezeStore((s) => s.frozen);
  const seenAtPause = useFeedFreezeStore((s) => s.seenAtPause);
  const snapshot = useAppStore((s) => s.snapshot);

  const connected = useMemo(() => new Set(flattenDevices(snapshot).map((r) => r.device.stableId)), [snapshot]);
  const list = paused && frozen !== null ? frozen : events;
  const shown = useMemo(() => filterEvents(list, toneFilter, query), [list, toneFilter, query]);
  const loss = lossLine(discardedCount, droppedCount);

  const togglePause = () => {
    const { events: current, discardedCount: discarded, setPaused } = useEventStore.getState();
    const freezer = useFeedFreezeStore.getState();
    if (!paused) freezer.freeze(current, discarded);
    else freezer.release();
    setPaused(!paused);
  };
  const clearFeed = () => {
    useEventStore.getState().clear();
    if (useEventStore.getState().paused) useFeedFreezeStore.getState().freeze([], 0);
  };
  const { setToneFilter, setQuery } = useEventStore.getState();

  return (
    <section data-view="events" aria-label={info.label}>
      <ViewHeader
        title={info.label}
        description={E.description()}
        actions={
          <>
            <ExportButton kind="eventLog" />
            <div className="w-[14rem]">
              <SearchField value={query} onValueChange={setQuery} label={E.filterLabel()} placeholder={E.filterPlaceholder()} />
            </div>
            <IconButton
              label={paused ? E.resume() : E.pause()}
              hint={paused ? E.resumeHint() : E.pauseHint()}
              aria-pressed={paused}
              onClick={togglePause}
            >
              {paused ? <Play size={16} aria-hidden="true" /> : <Pause size={16} aria-hidden="true" />}
            </IconButton>
            <IconButton label={E.clear()} hint={E.clearHint()} onClick={clearFeed}>
              <Trash2 size={16} aria-hidden="true" />
            </IconButton>
          </>
        }
      />
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <Chip active={toneFilter === null} title={E.allTitle()} onClick={() => setToneFilter(null)}>
          {E.all()}
        </Chip>
        {EVENT_TONE_ORDER.map((tone) => (
          <Chip
            key={tone}
            active={toneFilter === tone}
            title={E.toneTitle()}
            onClick={() => setToneFilter(toneFilter === tone ? null : tone)}
          >
            {EVENT_TONE_FILTERS()[tone]}
          </Chip>
        ))}
        <span className="ml-auto font-mono text-[11px] text-muted" data-count-line>
          {countLine(shown.length, list.length, paused)}
        </span>
      </div>
      {paused && (
        <p
          role="status"
          data-paused-line
          className="mb-3 rounded-md border border-border bg-surface px-3 py-2 text-xs text-text-secondary"
        >
          {pausedLine(newSincePause(events.length, discardedCount, seenAtPause))}
        </p>
      )}
      {loss && (
        <p data-loss-line className="mb-3 rounded-md border border-warning/40 bg-surface px-3 py-2 text-xs text-text-secondary">
          {loss}
        </p>
      )}
      {shown.length === 0 ? (
        list.length === 0 ? (
          <EmptyState icon={<Bell size={24} aria-hidden="true" />} title={E.emptyTitle()} description={E.emptyDescription()} />
        ) : (
          <EmptyState
            icon={<Bell size={24} aria-hidden="true" />}
            title={E.noMatchTitle()}
            description={E.noMatchDescription()}
            action={
              <Button
                size="sm"
                title={E.resetFiltersTitle()}
                onClick={() => {
                  setToneFilter(null);
                  setQuery('');
                }}
              >
                {E.resetFilters()}
              </Button>
            }
          />
        )
      ) : (
        <EventList events={shown} connected={connected} />
      )}
    </section>
  );
}
