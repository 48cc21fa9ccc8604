import { tr } from '../../../../shell/i18n';
import { platformName } from '../../../../shell/platform';
import type { ManualPage } from '../../pageTypes';
import { note, section, text, viewPage } from '../blocks';

export function historyPage(): ManualPage {
  const os = platformName();
  return viewPage(
    'history',
    tr(
      'Welches Gerät wann an welchem Port steckte — aufgezeichnet von Kalvera, seit dem ersten Start.',
      'Which device was plugged into which port, and when — recorded by Kalvera since the first launch.',
    ),
    [
      section(
        tr('Die Chronik', 'The history'),
        text(
          tr(
            'Jedes Gerät, das Kalvera je gesehen hat, ist eine Zeile: wann es zuerst und zuletzt da war, wie oft es angesteckt wurde, wie lange es insgesamt verbunden war und an welchem Port es zuletzt steckte. Ein Klick auf die Zeile klappt die Liste seiner einzelnen Verbindungen mit Beginn, Ende und Dauer auf.',
            'Every device Kalvera has ever seen is a row: when it first and last appeared, how often it was plugged in, how long it was connected in total and which port it was last plugged into. Clicking the row opens the list of its individual connections with start, end and duration.',
          ),
        ),
        text(
          tr(
            'Die Suche findet Geräte nach Name, VID:PID und Seriennummer; „nur getrennte“ blendet aus, was gerade angeschlossen ist. In der Liste der Verbindungen markiert ein Pfeilzeichen neben dem Port einen Portwechsel: Das Gerät steckte dabei an einem anderen Port als bei der Verbindung davor.',
            'The search finds devices by name, VID:PID and serial number; “disconnected only” hides what is currently connected. In the list of connections, an arrow mark next to the port shows a port change: the device was plugged into a different port than for the connection before.',
          ),
        ),
        note(
          tr(
            'Geräte ohne brauchbare Seriennummer tragen den Hinweis „portgebunden“: Kalvera erkennt sie nur am selben Port wieder. An einem anderen Port erscheinen sie als neues Gerät, ein Portwechsel lässt sich bei ihnen deshalb nicht erkennen.',
            'Devices without a usable serial number carry the note “port-bound”: Kalvera recognizes them only on the same port. On another port they appear as a new device, so a port change cannot be detected for them.',
          ),
        ),
      ),
      section(
        tr('Was gespeichert wird — und wie es wieder verschwindet', 'What is stored — and how it goes away again'),
        text(
          tr(
            'Zu jedem Gerät behält Kalvera seine Kennung (Hersteller, Produkt, Seriennummer, sofern vorhanden), Namen und Kategorie, seine Verbindungen mit Port und Geschwindigkeit sowie, was zu ihm gemessen, befunden und benannt wurde.',
            'For each device Kalvera keeps its identity (vendor, product, serial number where there is one), names and category, its connections with port and speed, and whatever was measured, found and named for it.',
          ),
        ),
        text(
          tr(
            'Das Papierkorbsymbol einer Zeile entfernt ein einzelnes Gerät mit allem, was dazu gespeichert ist. Das geht nur, solange es nicht angeschlossen ist: Ziehen Sie es vorher ab. Alles auf einmal löschen Sie unter Einstellungen → Datenhaltung.',
            'The bin icon of a row removes a single device with everything stored for it. This only works while it is not connected: unplug it first. To delete everything at once, use Settings → Data storage.',
          ),
        ),
      ),
      section(
        tr('Frühere Verbindungen', 'Earlier connections'),
        text(
          tr(
            `${os} führt kein Verzeichnis der Geräte, die früher einmal angeschlossen waren. Die Chronik beginnt deshalb mit dem ersten Start von Kalvera.`,
            `${os} keeps no directory of devices that were connected in the past. The history therefore starts with the first launch of Kalvera.`,
          ),
        ),
      ),
    ],
  );
}
