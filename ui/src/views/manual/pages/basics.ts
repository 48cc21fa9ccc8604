import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import type { ManualPage } from '../pageTypes';
import { facts, list, note, section, text } from './blocks';
import { actionsNotOnThisSystem } from './views/devices';

export function rightsPage(): ManualPage {
  const os = platformName();
  return {
    id: 'rights',
    title: tr('Erhöhte Rechte', 'Elevated rights'),
    intro: tr('Warum Kalvera unter macOS keine braucht.', 'Why Kalvera needs none on macOS.'),
    sections: [
      section(
        tr('Der Normalfall', 'The normal case'),
        text(
          tr(
            'Kalvera läuft ohne Administratorrechte. Den Bus lesen, Geräte anzeigen, Auffälligkeiten auswerten und Berichte exportieren geht mit den Rechten eines gewöhnlichen Benutzers.',
            'Kalvera runs without administrator rights. Reading the bus, showing devices, analysing what stands out and exporting reports all work with the rights of an ordinary user.',
          ),
        ),
      ),
      section(
        tr(`Unter ${os}`, `On ${os}`),
        list([
          tr(
            `Kalvera fragt unter ${os} nie nach erhöhten Rechten, auch nicht für einzelne Funktionen.`,
            `On ${os}, Kalvera never asks for elevated rights, not even for single features.`,
          ),
          tr(
            `Es gibt hier weder die Geräteaktionen ${actionsNotOnThisSystem()} noch die Messstufen B und C des Datenverkehrs. Sicheres Entfernen braucht keine besonderen Rechte.`,
            `Neither the device actions ${actionsNotOnThisSystem()} nor tiers B and C of the traffic measurement exist here. Safe removal needs no special rights.`,
          ),
          tr(
            'Es wird kein Hilfsprozess installiert oder gestartet; Kalvera ist ein einziges Programm.',
            'No helper process is installed or started; Kalvera is a single program.',
          ),
        ]),
      ),
    ],
  };
}

export function aboutPage(): ManualPage {
  return {
    id: 'about',
    title: tr('Kostenlos', 'Free'),
    intro: tr('Was das Programm kostet — und was es dafür will.', 'What the program costs — and what it wants in return.'),
    sections: [
      section(
        tr('Der ganze Umfang', 'The full scope'),
        text(
          tr(
            'Kalvera kostet nichts, und zwar ganz: Jede Funktion, die dieses Handbuch beschreibt, ist da. Es gibt nichts freizuschalten, nichts zu kaufen und kein Abonnement.',
            'Kalvera costs nothing, and entirely so: every feature this manual describes is there. There is nothing to unlock, nothing to buy and no subscription.',
          ),
        ),
      ),
      section(
        tr('Keine Werbung Dritter', 'No third-party ads'),
        text(
          tr(
            'Kalvera zeigt keine Werbung, bindet kein Werbenetz ein und verfolgt nicht, was Sie tun.',
            'Kalvera shows no ads, includes no ad network and does not track what you do.',
          ),
        ),
        text(
          tr(
            'Seine eigenen anderen Programme stellt der Hersteller nur an einer Stelle vor: in der Karte „Weitere Apps“ der Einstellungen, und die erscheint nur, wenn es etwas vorzustellen gibt.',
            'The maker presents its own other programs in one place only: the “More apps” card in the settings, which appears only when there is something to present.',
          ),
        ),
        note(
          tr(
            'Beides öffnet nie etwas von selbst: Eine Seite im Browser öffnet sich erst, wenn Sie auf ihren Knopf klicken.',
            'Neither ever opens anything by itself: a page opens in the browser only when you click its button.',
          ),
        ),
      ),
    ],
  };
}

export function filesPage(): ManualPage {
  return {
    id: 'files',
    title: tr('Dateien und Datenschutz', 'Files and privacy'),
    intro: tr(
      'Was wo liegt — und was den Rechner nicht verlässt.',
      'What is stored where — and what does not leave the computer.',
    ),
    sections: [
      section(
        tr('Die Dateien', 'The files'),
        facts([
          { term: 'config/config.toml', detail: tr('Die Einstellungen.', 'The settings.') },
          {
            term: tr('config/kalvera-<datum>.log', 'config/kalvera-<date>.log'),
            detail: tr(
              'Das Anwendungsprotokoll, eine Datei je Tag; wie ausführlich es ist, steht unter Einstellungen → Erweitert.',
              'The application log, one file per day; its level of detail is set under Settings → Advanced.',
            ),
          },
          {
            term: 'data/kalvera.db',
            detail: tr(
              'Die Datenbank: Chronik, Ereignisse, Messwerte, Befunde, Benachrichtigungsregeln und eigene Gerätenamen.',
              'The database: history, events, measurements, findings, notification rules and custom device names.',
            ),
          },
          {
            term: 'data/Kalvera Handbuch.pdf',
            detail: tr(
              'Entsteht, wenn Sie das Handbuch als PDF öffnen, und wird dabei jedes Mal überschrieben.',
              'Created when you open the manual as a PDF, and overwritten each time.',
            ),
          },
        ]),
      ),
      section(
        tr('Was gespeichert wird', 'What is stored'),
        text(
          tr(
            'Gespeichert wird, was Kalvera über den Bus erfährt: welche Geräte wann an welchem Port steckten, die Ereignisse, die Messwerte zu Energie und Datenverkehr, die Befunde der Diagnose und die Ergebnisse von Benchmarks. Dazu kommt, was Sie selbst festlegen: Einstellungen, eigene Namen, Favoriten, Regeln, Zeitpläne und die Anordnung der Übersicht.',
            'What is stored is what Kalvera learns about the bus: which devices were plugged into which port and when, the events, the power and traffic measurements, the findings of diagnostics and the results of benchmarks. Added to that is what you set yourself: settings, custom names, favorites, rules, schedules and the overview layout.',
          ),
        ),
        text(
          tr(
            'Wie lange Messwerte und Ereignisse bleiben und wie groß die Datenbank werden darf, legen Sie unter Einstellungen → Datenhaltung fest.',
            'How long measurements and events are kept and how large the database may grow is set under Settings → Data storage.',
          ),
        ),
      ),
      section(
        tr('Was nach außen geht', 'What goes out'),
        text(
          tr(
            'Kalvera sendet keine Nutzungs- oder Gerätedaten; eine Telemetrie gibt es nicht. Verbindungen ins Netz entstehen nur für die Suche nach einer neuen Fassung und für Links, die Sie anklicken.',
            'Kalvera sends no usage or device data; there is no telemetry. Network connections are made only for the check for a new version and for links you click.',
          ),
        ),
        text(
          tr(
            'Ein Export landet dort, wo Sie ihn speichern, ein geplanter Export in dem Ordner, den Sie für ihn gewählt haben. Der System-Snapshot maskiert Seriennummern immer; andere Exporte tun es, wenn Sie es im Export-Dialog wählen oder unter Einstellungen → Erweitert für alle festlegen.',
            'An export ends up where you save it, a scheduled export in the folder you chose for it. The system snapshot always masks serial numbers; other exports do so when you choose it in the export dialog or set it for all of them under Settings → Advanced.',
          ),
        ),
      ),
      section(
        tr('Daten löschen', 'Deleting data'),
        text(
          tr(
            'Ein einzelnes Gerät entfernen Sie in der Chronik mit allem, was dazu gespeichert ist. Alles auf einmal — außer den Einstellungen — löschen Sie unter Einstellungen → Datenhaltung.',
            'A single device, with everything stored for it, is removed in the history. Everything at once — except the settings — is deleted under Settings → Data storage.',
          ),
        ),
        note(
          tr(
            'Die Protokolldatei des laufenden Tages ist in Gebrauch und bleibt bis zum nächsten Tag; ältere Protokolldateien werden mitgelöscht.',
            "The current day's log file is in use and stays until the next day; older log files are deleted along with the rest.",
          ),
        ),
      ),
    ],
  };
}
