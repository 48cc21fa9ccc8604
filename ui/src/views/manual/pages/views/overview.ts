import { tr } from '../../../../shell/i18n';
import { DEFAULT_TILE_ORDER, tileTitle, type TileId } from '../../../overview/layout';
import type { ManualPage } from '../../pageTypes';
import { section, text, viewPage } from '../blocks';

/** Tiles that show the bus itself; every other tile analyses what happens on it. */
const BUS_TILES: readonly TileId[] = ['connectedDevices', 'controllers', 'activeHubs', 'speedDistribution'];

const titles = (ids: readonly TileId[]): string => ids.map((id) => tileTitle(id)).join(', ');

export function overviewPage(): ManualPage {
  const analysis = DEFAULT_TILE_ORDER.filter((id) => !BUS_TILES.includes(id));
  return viewPage(
    'overview',
    tr(
      'Der Gesamtzustand auf einer Fläche, aus Kacheln, die Sie selbst anordnen.',
      'The overall state on one surface, made of tiles that you arrange yourself.',
    ),
    [
      section(
        tr('Was hier steht', 'What is shown here'),
        text(
          tr(
            `Die Kacheln zum Bus zeigen, was angeschlossen ist und wie es verbunden ist: ${titles(BUS_TILES)}.`,
            `The bus tiles show what is connected and how it is connected: ${titles(BUS_TILES)}.`,
          ),
        ),
        text(
          tr(
            `Die Kacheln zur Auswertung fassen zusammen, was die anderen Ansichten im Einzelnen zeigen: ${titles(analysis)}.`,
            `The analysis tiles sum up what the other views show in detail: ${titles(analysis)}.`,
          ),
        ),
        text(
          tr(
            'Viele Kacheln führen mit einem Klick in die Ansicht mit den Einzelheiten.',
            'Many tiles lead to the view with the details when clicked.',
          ),
        ),
      ),
      section(
        tr('Einrichten', 'Setting up'),
        text(
          tr(
            '„Übersicht einrichten“ in der Kopfzeile der Ansicht schaltet die Kacheln in den Bearbeitungsmodus: Eine Kachel lässt sich am Griff verschieben oder mit den Pfeilen umsortieren, das Augensymbol blendet sie aus und wieder ein.',
            "“Customise overview” in the view's header switches the tiles to editing: a tile can be dragged by its handle or moved with the arrows, and the eye icon hides it and shows it again.",
          ),
        ),
        text(
          tr(
            'Die Anordnung wird sofort in der Datenbank gespeichert und gilt auch nach einem Neustart.',
            'The layout is saved to the database at once and survives a restart.',
          ),
        ),
      ),
    ],
  );
}
