import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { eventDetailText, filterEvents } from '../../shell/events';
import { useEventStore } from '../../stores/eventStore';
import { countLine, eventTimeText, lossLine, newSincePause, pausedLine, useFeedFreezeStore } from './feed';
import type { DeviceEvent } from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

const event = (id: number, over: Partial<DeviceEvent> = {}): DeviceEvent => ({
  id,
  timestampUtcMs: 1_700_000_000_000 + id,
  kind: 'deviceConnected',
  stableId: `s${id}`,
  displayName: `Device ${id}`,
  portKey: { controllerId: 'c1', portChain: [2, 3] },
  detail: 'none',
  instanceId: null,
  ...over,
});

describe('paused display', () => {
  beforeEach(() => {
    useEventStore.getState().clear();
    useFeedFreezeStore.getState().release();
  });

  it('counts new events since the pause, also once the full buffer evicts one per event', () => {
    const ingest = (ids: number[]) =>
      useEventStore.getState().ingest({ sentAtMs: 0, events: ids.map((i) => event(i)), droppedCount: 0 });
    ingest(Array.from({ length: 200 }, (_, i) => i));
    const s = useEventStore.getState();
    useFeedFreezeStore.getState().freeze(s.events, s.discardedCount);
    const since = () => {
      const e = useEventStore.getState();
      return newSincePause(e.events.length, e.discardedCount, useFeedFreezeStore.getState().seenAtPause);
    };
    expect(since()).toBe(0);
    ingest([200]);
    ingest([201, 202]);
    expect(since()).toBe(3);
    expect(useFeedFreezeStore.getState().frozen).toHaveLength(200);
    expect(useFeedFreezeStore.getState().frozen![0].id).toBe(199);
  });

  it('starts counting from an empty list after a clear while paused', () => {
    useEventStore.getState().clear();
    useFeedFreezeStore.getState().freeze([], 0);
    useEventStore.getState().ingest({ sentAtMs: 0, events: [event(1)], droppedCount: 0 });
    const e = useEventStore.getState();
    const n = newSincePause(e.events.length, e.discardedCount, useFeedFreezeStore.getState().seenAtPause);
    expect(pausedLine(n)).toBe(
      'Anzeige pausiert — 1 neues Ereignis seit der Pause. Beim Fortsetzen erscheinen sie in der Liste.',
    );
  });

  it.each([
    [0, 'Display paused — no new events since pausing. They appear in the list on resume.'],
    [1, 'Display paused — 1 new event since pausing. They appear in the list on resume.'],
    [7, 'Display paused — 7 new events since pausing. They appear in the list on resume.'],
  ])('English status line for %i', (n, text) => {
    setLanguage('en');
    expect(pausedLine(n)).toBe(text);
  });

  it('never counts below zero', () => {
    expect(newSincePause(0, 0, 5)).toBe(0);
  });
});

describe('lines and texts', () => {
  it.each([
    [0, 0, null, null],
    [
      1,
      0,
      '1 ältere Ereignisse wurden aus dem Sitzungspuffer verdrängt. Das dauerhafte Protokoll liefert der Export \u201EEreignisprotokoll\u201C.',
      '1 older events were evicted from the session buffer. The permanent log is provided by the \u201CEvent log\u201D export.',
    ],
    [
      3,
      2,
      '3 ältere Ereignisse wurden aus dem Sitzungspuffer verdrängt. 2 Ereignisse erreichten die Anzeige nicht, weil sie zu schnell kamen. Das dauerhafte Protokoll liefert der Export \u201EEreignisprotokoll\u201C.',
      '3 older events were evicted from the session buffer. 2 events did not reach the display because they arrived too quickly. The permanent log is provided by the \u201CEvent log\u201D export.',
    ],
  ])('loss line for %i evicted and %i dropped', (discarded, dropped, de, en) => {
    expect(lossLine(discarded, dropped)).toBe(de);
    setLanguage('en');
    expect(lossLine(discarded, dropped)).toBe(en);
  });

  it('writes the count line and the event time with milliseconds', () => {
    expect(countLine(3, 10, true)).toBe('3 von 10 · Puffer 200 · pausiert');
    setLanguage('en');
    expect(countLine(3, 10, false)).toBe('3 of 10 · buffer 200');
    const at = new Date(2026, 11, 16, 14, 3, 27, 45).getTime();
    expect(eventTimeText(at)).toBe('14:03:27.045');
  });

  it.each([
    [{ reconnect: { gapMs: 1234, samePort: false } }, 'nach 1.2 s an einem anderen Port'],
    [{ reconnect: { gapMs: 2000, samePort: true } }, 'nach 2 s am selben Port'],
    [{ problem: { code: 43 } }, 'Problemcode 43'],
    [{ speedChange: { old: 'highSpeed', new: 'superSpeedGen1' } }, 'highSpeed → superSpeedGen1'],
    [{ connect: { speed: 'highSpeed' } }, 'highSpeed'],
    ['none', null],
  ])('detail text of %o', (detail, text) => {
    expect(eventDetailText(event(1, { detail: detail as DeviceEvent['detail'] }))).toBe(text);
  });

  it('filters by tone and by name or port chain text', () => {
    const list = [
      event(1, { displayName: 'Flash Stick' }),
      event(2, { kind: 'deviceReconnected', portKey: { controllerId: 'c1', portChain: [1, 2, 3] } }),
      event(3, { kind: 'ejectVetoed', portKey: null, displayName: 'Disk' }),
    ];
    expect(filterEvents(list, null, ' FLASH ').map((e) => e.id)).toEqual([1]);
    expect(filterEvents(list, null, '2.3').map((e) => e.id)).toEqual([1, 2]);
    expect(filterEvents(list, 'problem', '').map((e) => e.id)).toEqual([3]);
    expect(filterEvents(list, 'reconnected', 'disk')).toEqual([]);
  });
});
