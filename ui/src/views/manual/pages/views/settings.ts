import { tr } from '../../../../shell/i18n';
import { trayLocationText } from '../../../../shell/platform';
import { TRIGGER_DESCRIPTIONS, TRIGGER_LABELS, TRIGGER_ORDER } from '../../../settings/logic';
import type { ManualPage } from '../../pageTypes';
import { facts, section, text, viewPage } from '../blocks';

export function settingsPage(): ManualPage {
  const labels = TRIGGER_LABELS();
  const descriptions = TRIGGER_DESCRIPTIONS();
  return viewPage(
    'settings',
    tr(
      'Von oben nach unten in der Reihenfolge, in der man ein Programm einrichtet.',
      'Top to bottom, in the order in which you set up a program.',
    ),
    [
      section(
        tr('Die Abschnitte', 'The sections'),
        facts([
          {
            term: tr('Allgemein', 'General'),
            detail: tr('Design und Sprache der Oberfläche.', 'Theme and language of the interface.'),
          },
          {
            term: tr('Überwachung, Datenverkehr, Profile', 'Monitoring, Traffic, Profiles'),
            detail: tr(
              'Wie schnell Ereignisse zusammengefasst und Energiewerte abgefragt werden, die Energie-Warnungen, die Stufe der Durchsatzmessung und Profile, die diese Werte gebündelt umschalten.',
              'How quickly events are combined and power values are polled, the power warnings, the tier of throughput measurement, and profiles that switch these values as a set.',
            ),
          },
          {
            term: tr('Datenhaltung', 'Data storage'),
            detail: tr(
              'Wie lange welche Daten bleiben, die Obergrenze der Datenbank, ihr Ablageort und das Löschen aller gespeicherten Daten.',
              'How long which data is kept, the size limit of the database, its location and deleting all stored data.',
            ),
          },
          {
            term: tr('Benachrichtigungen', 'Notifications'),
            detail: tr(
              'Regeln: welcher Auslöser, für welche Geräte, als Hinweis des Systems oder nur in die Chronik.',
              'Rules: which trigger, for which devices, as a system notification or only into the history.',
            ),
          },
          {
            term: tr('Hintergrundbetrieb', 'Background operation'),
            detail: tr(
              `Beim Schließen des Fensters ${trayLocationText()} weiterlaufen, beim Anmelden starten und die Überwachung pausieren.`,
              `Keep running ${trayLocationText()} when the window is closed, start at login and pause monitoring.`,
            ),
          },
          {
            term: tr('Geplante Exporte', 'Scheduled exports'),
            detail: tr(
              'Berichte, die Kalvera regelmäßig von selbst in einen gewählten Ordner schreibt.',
              'Reports that Kalvera writes to a chosen folder on its own at regular intervals.',
            ),
          },
          {
            term: tr('System-Snapshot', 'System snapshot'),
            detail: tr(
              'Ein Dokument mit allem, gedacht für eine Supportanfrage; Seriennummern sind darin maskiert.',
              'One document with everything, intended for a support request; serial numbers in it are masked.',
            ),
          },
          {
            term: 'Performance',
            detail: tr(
              'Wie lange die Arbeitsschritte von Kalvera selbst dauern — Diagnose für das Programm, nicht für den Bus.',
              "How long Kalvera's own work steps take — diagnostics for the program, not for the bus.",
            ),
          },
          {
            term: tr('Erweitert', 'Advanced'),
            detail: tr(
              'Protokollniveau, wie viele Protokolldateien bleiben, Maskieren von Seriennummern in Exporten und das CSV-Trennzeichen.',
              'Log level, how many log files are kept, masking serial numbers in exports and the CSV delimiter.',
            ),
          },
          {
            term: tr('Aktualisierung', 'Update'),
            detail: tr(
              'Sucht nach einer neuen Fassung. Installiert wird sie nie von selbst, sondern erst, wenn Sie es auslösen.',
              'Checks for a new version. It is never installed automatically, only when you start it.',
            ),
          },
        ]),
      ),
      section(
        tr('Eine Änderung ist ein Speichern', 'A change is a save'),
        text(
          tr(
            'Es gibt keinen Knopf „Übernehmen“: Jede Änderung gilt sofort und ist gespeichert; eine kurze Bestätigung erscheint an der Zeile. Eine Zahl außerhalb ihrer Grenzen speichert eine Zeile nicht, sie nennt stattdessen den erlaubten Bereich.',
            'There is no “Apply” button: every change takes effect at once and is saved; a short confirmation appears at the row. A row does not save a number outside its limits; it names the permitted range instead.',
          ),
        ),
        text(
          tr(
            'Steht in der Konfigurationsdatei ein Wert außerhalb seiner Grenzen, kommt er an der Grenze zurück, und der Grund steht oben über den Abschnitten.',
            'If the configuration file holds a value outside its limits, it comes back at the limit, and the reason is shown above the sections.',
          ),
        ),
      ),
      section(
        tr('Benachrichtigungen: die Auslöser', 'Notifications: the triggers'),
        text(
          tr(
            'Eine Regel verbindet einen Auslöser mit einem Weg der Benachrichtigung. Diese Auslöser gibt es:',
            'A rule connects a trigger with a way of notifying. These triggers exist:',
          ),
        ),
        facts(TRIGGER_ORDER.map((k) => ({ term: labels[k], detail: descriptions[k] }))),
      ),
    ],
  );
}
