import { tr } from '../../../../shell/i18n';
import { modifierKeyLabel, platformName } from '../../../../shell/platform';
import { BLOCK_SIZES, BLOCK_SIZE_LABELS, PATTERNS, PATTERN_LABELS } from '../../../devices/benchmark/model';
import { DETAIL_TABS } from '../../../devices/details/format';
import { ACTION_IDS } from '../../../devices/manage/actionsStore';
import { ACTION_LABELS, ACTION_TOOLTIPS } from '../../../devices/manage/texts';
import type { ManualPage } from '../../pageTypes';
import { facts, joinAnd, note, section, text, viewPage } from '../blocks';

const quoted = (s: string): string => tr(`„${s}“`, `“${s}”`);

/** The device actions this system does not offer, quoted and joined: "„Deaktivieren“, … und „…“". */
export function actionsNotOnThisSystem(): string {
  const labels = ACTION_LABELS();
  const names = ACTION_IDS.filter((a) => a !== 'eject').map((a) => quoted(labels[a]));
  return joinAnd(names, tr('und', 'and'));
}

export function devicesPage(): ManualPage {
  const os = platformName();
  const mod = modifierKeyLabel();
  const labels = ACTION_LABELS();
  const tooltips = ACTION_TOOLTIPS();
  const patterns = PATTERN_LABELS();
  const sizes = BLOCK_SIZE_LABELS();
  return viewPage(
    'devices',
    tr(
      'Alle angeschlossenen Geräte in einer Tabelle — und alles, was sich über ein einzelnes sagen lässt.',
      'All connected devices in one table — and everything that can be said about a single one.',
    ),
    [
      section(
        tr('Die Tabelle', 'The table'),
        text(
          tr(
            'Jedes angeschlossene Gerät ist eine Zeile. Ein Klick auf einen Spaltenkopf sortiert nach dieser Spalte, ein weiterer dreht die Richtung; die Breite einer Spalte ändern Sie, indem Sie ihren rechten Rand ziehen. „Spalten“ wählt, welche Spalten zu sehen sind, und legt Zusammenstellungen als Spaltensätze ab.',
            'Every connected device is a row. Clicking a column header sorts by that column, another click reverses the order; to change the width of a column, drag its right edge. “Columns” chooses which columns are shown and stores selections as column sets.',
          ),
        ),
        text(
          tr(
            `${mod}+F setzt den Cursor in die Suche, die Name, Hersteller, VID:PID und Seriennummer durchsucht. Die Filterleiste schränkt nach Zustand und Kategorie ein, blendet Hubs ein oder aus und setzt mit „Zurücksetzen“ alles wieder auf Anfang.`,
            `${mod}+F puts the cursor in the search, which looks through name, vendor, VID:PID and serial number. The filter strip narrows the list by state and category, shows or hides hubs, and “Reset” clears all of it.`,
          ),
        ),
        text(
          tr(
            `Ein Klick wählt ein Gerät und zeigt es im Detailfeld. ${mod}+Klick nimmt es in den Vergleich: Sind zwei (bis zu vier) Geräte gewählt, stellt „Vergleichen“ ihre Deskriptoren und Eigenschaften nebeneinander.`,
            `A click selects a device and shows it in the detail pane. ${mod}+click adds it to the comparison: once two (up to four) devices are selected, “Compare” shows their descriptors and properties side by side.`,
          ),
        ),
      ),
      section(
        tr('Die Reiter im Detailfeld', 'The tabs in the detail pane'),
        text(
          tr(
            'Das Detailfeld zeigt nur die Reiter, zu denen das Gerät etwas zu sagen hat. „Neu lesen“ holt die Deskriptoren noch einmal vom Gerät.',
            'The detail pane shows only the tabs for which the device has something to say. “Reread” fetches the descriptors from the device again.',
          ),
        ),
        facts(DETAIL_TABS().map((t) => ({ term: t.label, detail: t.hint }))),
      ),
      section(
        tr('Was Sie mit einem Gerät tun können', 'What you can do with a device'),
        text(
          tr(
            'Die Aktionen stehen im Menü eines Geräts (Rechtsklick auf seine Zeile oder der Aktionsknopf im Detailfeld). Jede fragt vorher nach.',
            "The actions are in a device's menu (right-click its row, or the actions button in the detail pane). Each one asks before it runs.",
          ),
        ),
        facts(ACTION_IDS.map((a) => ({ term: labels[a], detail: tooltips[a] }))),
        note(
          tr(
            `${actionsNotOnThisSystem()} gibt es unter ${os} nicht: Sie stehen ausgegraut im Menü, der Grund steht im Tooltip. ${quoted(labels.eject)} steht zur Verfügung.`,
            `${actionsNotOnThisSystem()} are not available on ${os}: they are shown greyed out in the menu, with the reason in the tooltip. ${quoted(labels.eject)} is available.`,
          ),
        ),
      ),
      section(
        'Benchmark',
        text(
          tr(
            `„Benchmark“ in der Kopfzeile misst, wie schnell ein Laufwerk auf einem USB-Datenträger liest und, wenn Sie es eigens bestätigen, schreibt. Wählbar sind die Blockgrößen ${joinAnd(
              BLOCK_SIZES.map((s) => sizes[s].label),
              'und',
            )} und zwei Muster:`,
            `“Benchmark” in the header measures how fast a drive on a USB storage device reads and, if you confirm it separately, writes. You can choose the block sizes ${joinAnd(
              BLOCK_SIZES.map((s) => sizes[s].label),
              'and',
            )} and two patterns:`,
          ),
        ),
        facts(PATTERNS.map((p) => ({ term: patterns[p].label, detail: patterns[p].title }))),
        text(
          tr(
            'Für jeden Lauf legt Kalvera eine Testdatei auf dem Laufwerk an und löscht sie danach; bestehende Dateien bleiben unberührt.',
            'For every run Kalvera creates a test file on the drive and deletes it afterwards; existing files are left untouched.',
          ),
        ),
        note(
          tr(
            'Gemessen wird durch das Dateisystem: Zwischen Programm und Bus liegen Dateisystem, Treiberstapel und die Firmware des Mediums. Die Zahl ist deshalb der Durchsatz des Dateisystems, nicht der Rohdurchsatz des Busses.',
            'The measurement goes through the file system: between the program and the bus sit the file system, the driver stack and the firmware of the medium. The figure is therefore file system throughput, not raw bus throughput.',
          ),
        ),
      ),
    ],
  );
}
