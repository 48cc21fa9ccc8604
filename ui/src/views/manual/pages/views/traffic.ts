import { tr } from '../../../../shell/i18n';
import { platformName } from '../../../../shell/platform';
import type { ManualPage } from '../../pageTypes';
import { facts, section, text, viewPage } from '../blocks';

export function trafficPage(): ManualPage {
  const os = platformName();
  const notHere = tr(`Unter ${os} nicht verfügbar.`, `Not available on ${os}.`);
  return viewPage(
    'traffic',
    tr(
      'Datendurchsatz je Gerät. Drei Stufen, die unterschiedlich tief messen — und unterschiedlich viel verlangen.',
      'Data throughput per device. Three tiers that measure at different depths — and demand different amounts.',
    ),
    [
      section(
        tr('Die drei Stufen', 'The three tiers'),
        facts([
          {
            term: tr('Stufe A · Systemzähler', 'Tier A · System counters'),
            detail: tr(
              'Speicher- und Netzwerkgeräte, gemessen an den Bytezählern des Systems; Audio und unkomprimiertes Kamerabild als nominale Bandbreite, also das, was das eingestellte Format verlangt. Wo es keinen Zähler gibt, steht ein Gedankenstrich. Braucht keine besonderen Rechte.',
              'Storage and network devices measured by the byte counters of the system; audio and uncompressed camera video as nominal bandwidth, that is, what the configured format requires. Where there is no counter, a dash is shown. Needs no special rights.',
            ),
          },
          { term: tr('Stufe B · Trace-Sitzung', 'Tier B · Trace session'), detail: notHere },
          { term: tr('Stufe C · Mitschnitt', 'Tier C · Capture'), detail: notHere },
        ]),
      ),
      section(
        tr('Welche Stufe gerade läuft', 'Which tier is running'),
        text(
          tr(
            'Die Leiste der Stufen oben in der Ansicht zeigt, welche Stufe gerade misst und warum die anderen nicht laufen. Die Stufen B und C laufen nie gleichzeitig.',
            'The tier strip at the top of the view shows which tier is measuring right now and why the others are not running. Tiers B and C never run at the same time.',
          ),
        ),
      ),
      section(
        tr('Was auch die tiefste Stufe nicht sieht', 'What even the deepest tier does not see'),
        text(
          tr(
            'Start-of-Frame-Pakete, Wiederholungen nach Übertragungsfehlern und der Verkehr eines ruhenden Busses erreichen das Betriebssystem gar nicht. Wer sie sehen will, braucht einen Hardware-Analysator zwischen Gerät und Port.',
            'Start-of-frame packets, retries after transmission errors and the traffic of an idle bus never reach the operating system. Seeing them takes a hardware analyzer between device and port.',
          ),
        ),
      ),
      section(
        tr('Wann gemessen wird', 'When measurements are taken'),
        text(
          tr(
            'Stufe A misst nur, solange diese Ansicht offen ist. Im Hintergrund läuft keine Messung.',
            'Tier A measures only while this view is open. No measurement runs in the background.',
          ),
        ),
      ),
    ],
  );
}
