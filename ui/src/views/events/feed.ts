import { create } from 'zustand';
import { tr } from '../../shell/i18n';
import { dateFormat } from '../traffic/rows';
import type { EventTone } from '../../shell/events';
import type { DeviceEvent } from '../../shell/wire.gen';

/** The list shown while the display is paused, page-wide so it survives leaving the view. */
interface FeedFreezeState {
  frozen: DeviceEvent[] | null;
  seenAtPause: number;
  freeze: (events: DeviceEvent[], discarded: number) => void;
  release: () => void;
}

const RUNNING = { frozen: null, seenAtPause: 0 };

export const useFeedFreezeStore = create<FeedFreezeState>()((set) => ({
  ...RUNNING,
  freeze: (events, discarded) => set({ frozen: events, seenAtPause: events.length + discarded }),
  release: () => set(RUNNING),
}));

/** Events recorded since the pause; the evicted ones count too, so a full buffer keeps counting. */
export const newSincePause = (eventsLength: number, discardedCount: number, seenAtPause: number): number =>
  Math.max(0, eventsLength + discardedCount - seenAtPause);

export const EVENT_TONE_ORDER: EventTone[] = ['connected', 'disconnected', 'reconnected', 'problem', 'neutral'];

export const EVENT_TONE_FILTERS = (): Record<EventTone, string> => ({
  connected: tr('Angeschlossen', 'Connected'),
  disconnected: tr('Getrennt', 'Disconnected'),
  reconnected: tr('Wiederverbunden', 'Reconnected'),
  problem: tr('Probleme', 'Problems'),
  neutral: tr('Sonstige', 'Other'),
});

export const EVENT_TONE_STYLES: Record<EventTone, string> = {
  connected: 'border-success/60 text-success',
  disconnected: 'border-muted text-muted',
  reconnected: 'border-warning/60 text-warning',
  problem: 'border-error/60 text-error',
  neutral: 'border-border text-text-secondary',
};

/** Time of day with milliseconds, 24-hour clock: 14:03:27.045. */
export function eventTimeText(ms: number): string {
  const at = new Date(ms);
  return `${dateFormat('hms').format(at)}.${String(at.getMilliseconds()).padStart(3, '0')}`;
}

export function pausedLine(n: number): string {
  const head =
    n === 0
      ? tr('Anzeige pausiert — keine neuen Ereignisse seit der Pause.', 'Display paused — no new events since pausing.')
      : n === 1
        ? tr('Anzeige pausiert — 1 neues Ereignis seit der Pause.', 'Display paused — 1 new event since pausing.')
        : tr(`Anzeige pausiert — ${n} neue Ereignisse seit der Pause.`, `Display paused — ${n} new events since pausing.`);
  return `${head} ${tr('Beim Fortsetzen erscheinen sie in der Liste.', 'They appear in the list on resume.')}`;
}

/** The loss line, or null while nothing was evicted or dropped. */
export function lossLine(discarded: number, dropped: number): string | null {
  if (discarded <= 0 && dropped <= 0) return null;
  let text = '';
  if (discarded > 0) {
    text += tr(
      `${discarded} ältere Ereignisse wurden aus dem Sitzungspuffer verdrängt. `,
      `${discarded} older events were evicted from the session buffer. `,
    );
  }
  if (dropped > 0) {
    text += tr(
      `${dropped} Ereignisse erreichten die Anzeige nicht, weil sie zu schnell kamen. `,
      `${dropped} events did not reach the display because they arrived too quickly. `,
    );
  }
  return (
    text +
    tr(
      'Das dauerhafte Protokoll liefert der Export \u201EEreignisprotokoll\u201C.',
      'The permanent log is provided by the \u201CEvent log\u201D export.',
    )
  );
}

export const countLine = (shown: number, total: number, paused: boolean): string =>
  tr(`${shown} von ${total} · Puffer 200`, `${shown} of ${total} · buffer 200`) + (paused ? tr(' · pausiert', ' · paused') : '');

export const E = {
  description: () =>
    tr('Anstecken, Abziehen und Fehlerzustände in zeitlicher Folge', 'Plug-in, removal and error states in chronological order'),
  filterLabel: () => tr('Ereignisse filtern', 'Filter events'),
  filterPlaceholder: () => tr('Gerät oder Port…', 'Device or port…'),
  pause: () => tr('Anzeige pausieren', 'Pause display'),
  pauseHint: () => tr('Hält die Liste an; die Aufzeichnung läuft weiter', 'Freezes the list; recording continues'),
  resume: () => tr('Anzeige fortsetzen', 'Resume display'),
  resumeHint: () =>
    tr(
      'Zeigt wieder mit; aufgezeichnet wurde auch währenddessen',
      'Resumes the display; events were recorded in the meantime as well',
    ),
  clear: () => tr('Feed leeren', 'Clear feed'),
  clearHint: () =>
    tr(
      'Leert nur diese Anzeige; die Chronik in der Datenbank bleibt',
      'Clears this display only; the history in the database is kept',
    ),
  all: () => tr('Alle', 'All'),
  allTitle: () => tr('Keine Einschränkung nach Art des Ereignisses', 'No restriction by event type'),
  toneTitle: () =>
    tr('Nur diese Art zeigen; ein zweiter Klick hebt es wieder auf', 'Show only this type; a second click removes the filter'),
  emptyTitle: () => tr('Noch keine Ereignisse in dieser Sitzung', 'No events in this session yet'),
  emptyDescription: () =>
    tr(
      'Sobald ein Gerät an- oder abgesteckt wird, erscheint es hier mit Zeitstempel, Gerät und Portpfad.',
      'As soon as a device is plugged in or removed, it appears here with timestamp, device and port path.',
    ),
  noMatchTitle: () => tr('Kein Treffer', 'No match'),
  noMatchDescription: () => tr('Die aktive Filterung passt auf kein Ereignis.', 'The active filter matches no event.'),
  resetFilters: () => tr('Filter zurücksetzen', 'Reset filters'),
  resetFiltersTitle: () => tr('Hebt Suchtext und Art-Filter auf', 'Clears the search text and type filter'),
  noDevice: () => tr('Zu diesem Ereignis gehört kein einzelnes Gerät', 'This event does not belong to a single device'),
  gone: () =>
    tr(
      'Das Gerät ist nicht mehr angeschlossen; Details gibt es nur für angeschlossene Geräte',
      'The device is no longer connected; details are only available for connected devices',
    ),
};
