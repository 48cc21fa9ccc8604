import { VIEWS, viewInfo } from '../../../shell/views';
import { tr } from '../../../shell/i18n';
import { modifierKeyLabel, platformName } from '../../../shell/platform';
import { VIEW_IDS, type ViewId } from '../../../stores/appStore';
import type { ManualPage } from '../pageTypes';
import { facts, list, section, text } from './blocks';

/** "⌘+3": the digit shortcut of a view, numbered in sidebar order. */
const viewShortcut = (id: ViewId): string => `${modifierKeyLabel()}+${VIEW_IDS.indexOf(id) + 1}`;

/** "Energie (⌘+4)": where a question of the start page leads. */
const viewPointer = (id: ViewId): string => `${viewInfo(id).label} (${viewShortcut(id)})`;

export function startPage(): ManualPage {
  const os = platformName();
  const mod = modifierKeyLabel();
  return {
    id: 'start',
    title: tr('Erste Schritte', 'Getting started'),
    intro: tr(
      'Was Kalvera tut, und die drei Dinge, die den Rest erklären.',
      'What Kalvera does, and the three things that explain the rest.',
    ),
    sections: [
      section(
        tr('Das Programm in drei Sätzen', 'The program in three sentences'),
        list([
          tr(
            `Kalvera liest, was ${os} über den USB-Bus weiß, und zeigt es an; auf ein Gerät wirkt es nur, wenn Sie es ausdrücklich verlangen.`,
            `Kalvera reads what ${os} knows about the USB bus and shows it; it acts on a device only when you explicitly ask it to.`,
          ),
          tr(
            'Jede Zahl trägt ein Zeichen für ihre Herkunft: ob sie gemessen, nur gemeldet oder gerechnet ist, und was fehlt, steht als Gedankenstrich da.',
            'Every number carries a marker for its origin: whether it was measured, only reported or calculated, and what is missing is shown as a dash.',
          ),
          tr(
            'Alle Daten bleiben auf diesem Rechner: Kalvera sendet keine Nutzungs- oder Gerätedaten.',
            'All data stays on this computer: Kalvera sends no usage or device data.',
          ),
        ]),
      ),
      section(
        tr('Wo fange ich an?', 'Where do I start?'),
        text(
          tr(
            'Vier Fragen, mit denen man meistens kommt, und die Ansicht, die sie beantwortet:',
            'Four questions people usually come with, and the view that answers each:',
          ),
        ),
        facts([
          {
            term: tr('Wird mein Gerät erkannt, und wie schnell läuft es?', 'Is my device recognized, and how fast does it run?'),
            detail: viewPointer('devices'),
          },
          {
            term: tr(
              'Warum ist es langsam oder trennt sich von selbst?',
              'Why is it slow, or why does it disconnect on its own?',
            ),
            detail: viewPointer('diagnostics'),
          },
          {
            term: tr('Reicht der Strom an diesem Hub?', 'Is there enough power on this hub?'),
            detail: viewPointer('power'),
          },
          {
            term: tr('Welches Gerät steckte wann an welchem Port?', 'Which device was plugged into which port, and when?'),
            detail: viewPointer('history'),
          },
        ]),
      ),
      section(
        tr('Die Ansichten', 'The views'),
        facts(VIEWS().map((v) => ({ term: `${viewShortcut(v.id)} · ${v.label}`, detail: v.description }))),
      ),
      section(
        tr('Diese Hilfe', 'Using this manual'),
        text(
          tr(
            `F1 schlägt die Seite der Ansicht auf, die gerade offen ist; ein zweites F1 oder Esc schließt das Handbuch wieder. Links stehen alle Seiten; „Handbuch öffnen“ in der Befehlspalette (${mod}+K) beginnt immer hier auf dieser Seite.`,
            `F1 opens the page of the view that is currently open; pressing F1 again or Esc closes the manual. All pages are listed on the left; “Open manual” in the command palette (${mod}+K) always starts here on this page.`,
          ),
        ),
        text(
          tr(
            '„Als PDF öffnen“ schreibt das ganze Handbuch als PDF in den Datenordner und übergibt es dem Betriebssystem zum Anzeigen und Drucken.',
            '“Open as PDF” writes the whole manual as a PDF to the data folder and hands it to the operating system for viewing and printing.',
          ),
        ),
      ),
    ],
  };
}
