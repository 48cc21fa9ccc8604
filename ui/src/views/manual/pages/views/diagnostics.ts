import { tr } from '../../../../shell/i18n';
import { platformName } from '../../../../shell/platform';
import { SYMPTOM_DESCRIPTIONS, SYMPTOM_LABELS, SYMPTOM_ORDER } from '../../../diagnostics/vocabulary';
import type { ManualPage } from '../../pageTypes';
import { facts, section, text, viewPage } from '../blocks';

export function diagnosticsPage(): ManualPage {
  const os = platformName();
  const labels = SYMPTOM_LABELS();
  const descriptions = SYMPTOM_DESCRIPTIONS();
  return viewPage(
    'diagnostics',
    tr(
      'Was am Bus auffällt — mit der Datengrundlage, auf der es auffiel.',
      'What stands out on the bus — with the data basis on which it stood out.',
    ),
    [
      section(
        tr('Zwei Ebenen', 'Two levels'),
        text(
          tr(
            `Der Basisstatus zeigt, was ${os} selbst an Fehlern meldet: Geräte, die nicht enumeriert werden konnten, Überstrom, zu wenig Strom oder Bandbreite an einem Port. Er wird bei jedem Einlesen des Busses neu ausgewertet.`,
            `The basic status shows the errors that ${os} reports itself: devices that could not be enumerated, overcurrent, too little power or bandwidth on a port. It is re-evaluated every time the bus is read.`,
          ),
        ),
        text(
          tr(
            'Darüber liegt das Regelwerk von Kalvera. Jeder Befund nennt seine Datengrundlage (die Werte, auf denen er beruht), eine Konfidenz — hoch bei einem harten Signal des Systems, mittel bei deklarierten Werten, gering bei einem Verdacht aus Korrelation — und eine Empfehlung, was zu tun ist.',
            "On top of it sits Kalvera's rule set. Every finding names its evidence (the values it is based on), a confidence — high for a hard signal from the system, medium for declared values, low for a suspicion from correlation — and a recommendation of what to do.",
          ),
        ),
      ),
      section(
        tr('Der Prüfumfang', 'Scope of checks'),
        text(
          tr(
            'Der Prüfumfang sagt, welche Regeln gelaufen sind und welche mangels Daten oder auf diesem System nicht prüfen konnten. Eine leere Befundliste heißt deshalb: Von dem, wonach gesucht wurde, ist nichts aufgefallen — nicht, dass alles in Ordnung ist.',
            'The scope of checks says which rules ran and which could not check for lack of data or on this system. An empty list of findings therefore means: nothing was found of what was looked for — not that everything is fine.',
          ),
        ),
      ),
      section(
        tr('Der Assistent', 'The assistant'),
        text(
          tr(
            'Der Assistent prüft ein einzelnes Gerät: Symptom wählen, Gerät wählen, prüfen. Wo die Daten nicht reichen, schlägt er eine Handlung vor und vergleicht das Ergebnis davor und danach. Zur Wahl stehen:',
            'The assistant checks a single device: pick a symptom, pick a device, check. Where the data is not enough, it suggests an action and compares the result before and after. The choices are:',
          ),
        ),
        facts(SYMPTOM_ORDER.map((s) => ({ term: labels[s], detail: descriptions[s] }))),
      ),
      section(
        tr('Befunde verwalten', 'Managing findings'),
        text(
          tr(
            'Ein Befund lässt sich stummschalten — für einen Tag, eine Woche oder bis sich seine Datengrundlage ändert — und wieder beobachten. Stummgeschaltete und erledigte Befunde verschwinden aus der Liste, aber nicht aus der Datenbank: „Auch abgeschlossene“ holt sie zurück.',
            'A finding can be muted — for one day, for one week or until its evidence changes — and watched again. Muted and resolved findings disappear from the list, but not from the database: “Include closed” brings them back.',
          ),
        ),
      ),
    ],
  );
}
