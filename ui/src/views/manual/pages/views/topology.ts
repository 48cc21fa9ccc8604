import { tr } from '../../../../shell/i18n';
import { platformName } from '../../../../shell/platform';
import type { ManualPage } from '../../pageTypes';
import { section, text, viewPage } from '../blocks';

export function topologyPage(): ManualPage {
  const os = platformName();
  return viewPage(
    'topology',
    tr('Controller, Hubs und physische Konnektoren als Baum.', 'Controllers, hubs and physical connectors as a tree.'),
    [
      section(
        tr('Was der Baum zeigt', 'What the tree shows'),
        text(
          tr(
            'Jeder USB-Controller ist eine Wurzel; darunter hängen die Hubs mit ihren Ports und an den Ports die Geräte. Gezeichnet werden physische Konnektoren statt logischer Ports: Die USB-2- und die USB-3-Hälfte einer Buchse erscheinen als ein Konnektor.',
            'Every USB controller is a root; below it hang the hubs with their ports, and the devices on the ports. The tree draws physical connectors rather than logical ports: the USB 2 and USB 3 halves of one socket appear as one connector.',
          ),
        ),
        text(
          tr(
            'Ein Klick auf ein Gerät zeigt es im Detailfeld; ein Klick auf einen Hub klappt seine Ports zu und wieder auf.',
            'Clicking a device shows it in the detail pane; clicking a hub collapses and expands its ports.',
          ),
        ),
      ),
      section(
        tr('Filtern', 'Filtering'),
        text(
          tr(
            'Die Knöpfe über dem Baum heben alle Geräte einer Art hervor, etwa Speicher oder Eingabegeräte; ein zweiter Klick auf denselben Knopf nimmt die Hervorhebung zurück, „Alle“ ebenso. Die Suche findet Geräte nach ihrem Namen.',
            'The buttons above the tree highlight all devices of one type, such as storage or input devices; a second click on the same button removes the highlight, as does “All”. The search finds devices by name.',
          ),
        ),
        text(
          tr(
            '„Leere Ports zeigen“ zeichnet auch die Konnektoren, an denen gerade nichts steckt — nützlich, um einen freien Port mit der richtigen Geschwindigkeit zu finden.',
            '“Show empty ports” also draws the connectors with nothing plugged in — useful for finding a free port with the right speed.',
          ),
        ),
      ),
      section(
        tr('Wenn ein Konnektor doppelt erscheint', 'When a connector appears twice'),
        text(
          tr(
            `Eine USB-3-Buchse besteht aus zwei Ports: einem für USB 2 und einem für USB 3. Welche beiden zusammengehören, muss der Treiber melden. Wo ${os} diese Zuordnung nicht liefert, stehen die beiden Hälften als zwei einzelne Ports im Baum; ein Hinweis über dem Baum nennt, wie viele Konnektoren das betrifft.`,
            `A USB 3 socket consists of two ports: one for USB 2 and one for USB 3. Which two belong together has to be reported by the driver. Where ${os} does not provide this pairing, the two halves appear as two separate ports in the tree; a note above the tree says how many connectors are affected.`,
          ),
        ),
      ),
    ],
  );
}
