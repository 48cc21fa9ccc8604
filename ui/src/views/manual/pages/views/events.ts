import { tr } from '../../../../shell/i18n';
import { modifierKeyLabel } from '../../../../shell/platform';
import type { ManualPage } from '../../pageTypes';
import { section, text, viewPage } from '../blocks';

export function eventsPage(): ManualPage {
  const mod = modifierKeyLabel();
  return viewPage(
    'events',
    tr('Verbindungs- und Fehlerereignisse, während sie passieren.', 'Connection and error events as they happen.'),
    [
      section(
        tr('Der Feed', 'The feed'),
        text(
          tr(
            'Das neueste Ereignis steht oben. Jede Zeile nennt die Uhrzeit auf die Millisekunde, das Gerät und seinen Port. Die Liste zeichnet nur die sichtbaren Zeilen und bleibt deshalb auch bei vielen Einträgen flüssig.',
            'The newest event is at the top. Each row gives the time to the millisecond, the device and its port. The list draws only the visible rows and therefore stays smooth even with many entries.',
          ),
        ),
        text(
          tr(
            `Die Knöpfe über der Liste zeigen nur eine Art von Ereignissen, etwa nur Probleme; ein zweiter Klick hebt das wieder auf. ${mod}+F setzt den Cursor in die Suche nach Gerät oder Port. „Anzeige pausieren“ hält die Liste an, aufgezeichnet wird weiter.`,
            `The buttons above the list show only one type of event, such as problems only; a second click removes the filter. ${mod}+F puts the cursor in the search for device or port. “Pause display” freezes the list; recording continues.`,
          ),
        ),
      ),
      section(
        tr('Die Grenze des Feeds', 'The limit of the feed'),
        text(
          tr(
            'Der Feed hält 200 Einträge. Kommt ein weiterer hinzu, fällt der älteste heraus; ein Hinweis in der Ansicht sagt, wie viele ältere so verdrängt wurden. Das dauerhafte Protokoll liefert der Export „Ereignisprotokoll“.',
            'The feed holds 200 entries. When another one arrives, the oldest drops out; a note in the view says how many older ones were dropped this way. The permanent log is provided by the “Event log” export.',
          ),
        ),
      ),
    ],
  );
}
