import { tr } from '../../../../shell/i18n';
import { platformName } from '../../../../shell/platform';
import type { ManualPage } from '../../pageTypes';
import { list, note, section, text, viewPage } from '../blocks';

export function powerPage(): ManualPage {
  const os = platformName();
  return viewPage(
    'power',
    tr(
      'Was der Bus an Energie verlangt — und warum macOS das meiste davon nicht misst.',
      'What the bus asks of the power supply — and why macOS does not measure most of it.',
    ),
    [
      section(
        tr('Die Einschränkung zuerst', 'The limitation first'),
        text(
          tr(
            `Unter ${os} wird nichts je Port gemessen: Weder Spannung noch Strom eines einzelnen Ports sind lesbar. Gemessen ist nur die Lade- und Entladeleistung des Akkupakets, und die gilt für den ganzen Rechner.`,
            `On ${os}, nothing is measured per port: neither the voltage nor the current of a single port can be read. Only the charge and discharge power of the battery pack is measured, and it applies to the whole computer.`,
          ),
        ),
        text(
          tr(
            'Alles andere auf dieser Seite rechnet mit dem, was die Geräte zu brauchen angeben. Ein Rechner ohne Akku zeigt in den Batteriefeldern einen Gedankenstrich.',
            'Everything else on this page works with what the devices say they need. A computer without a battery shows a dash in the battery fields.',
          ),
        ),
      ),
      section(
        tr('Budget je Hub', 'Budget per hub'),
        text(
          tr(
            'Für jeden Hub steht nebeneinander, was die angeschlossenen Geräte zusammen anfordern (ihr deklariertes Maximum) und was der Hub bereitstellt. Der Balken zeigt die Auslastung.',
            'For each hub, what the connected devices request together (their declared maximum) stands next to what the hub provides. The bar shows the utilization.',
          ),
        ),
        text(
          tr(
            'Über hundert Prozent gilt als überbucht. Das heißt nicht, dass etwas ausfällt — Geräte ziehen meist weniger als ihr Höchstbedarf —, sondern dass im ungünstigsten Fall nicht genug da wäre.',
            'Above one hundred percent counts as oversubscribed. That does not mean something fails — devices usually draw less than their maximum — but that in the worst case there would not be enough.',
          ),
        ),
        text(
          tr(
            'Ist der Konfigurationsdeskriptor eines Geräts nicht lesbar, fehlt sein Bedarf in der Summe; der Hub nennt dann, wie viele Verbraucher unbekannt sind.',
            "If a device's configuration descriptor cannot be read, its demand is missing from the sum; the hub then states how many consumers are unknown.",
          ),
        ),
      ),
      section(
        tr('Warnungen', 'Warnings'),
        list([
          tr(
            'Hub-Auslastung: Ab 90 % warnt Kalvera, bis die Auslastung wieder unter 85 % fällt. Der Balken wird ab 90 % gelb, ebenso der Rahmen des Hubs in der Topologie; über 100 % werden beide rot.',
            'Hub utilization: from 90 %, Kalvera warns until the utilization falls below 85 % again. The bar turns yellow from 90 %, and so does the outline of the hub in the topology; above 100 % both turn red.',
          ),
          tr(
            'Ladeleistung: Kalvera warnt, wenn die Ladeleistung des Akkus bei angeschlossenem Netzteil binnen 30 Sekunden um 40 % oder mehr einbricht, oder solange das System das Netzteil als unzureichend meldet.',
            'Charge power: Kalvera warns when the battery charge power drops by 40 % or more within 30 seconds while the power adapter is connected, or while the system reports the power adapter as inadequate.',
          ),
        ]),
        text(
          tr(
            'Ein Einbruch der Ladeleistung wird nur zuverlässig erkannt, solange die Energie-Ansicht offen ist; sonst wird einmal pro Minute nachgesehen. Beide Warnungen erscheinen als Befunde in der Diagnose und, mit einer passenden Regel, als Benachrichtigung.',
            'A drop in charge power is only reliably detected while the Power view is open; otherwise it is checked once a minute. Both warnings appear as findings in diagnostics and, with a matching rule, as notifications.',
          ),
        ),
        note(
          tr(
            'Abschalten lassen sich beide unter Einstellungen → Überwachung → „Energie-Warnungen“.',
            'Both can be switched off under Settings → Monitoring → “Power warnings”.',
          ),
        ),
      ),
      section(
        tr('Verlauf', 'History'),
        text(
          tr(
            'Die obere Kurve ist die Lade- und Entladeleistung des Akkus: Über der Nulllinie lädt er, darunter entlädt er. Darunter zeigen Bänder je Gerät seinen Energiezustand von D0 (in Betrieb) bis D3 (aus); eine gelbe Raute markiert, wo sich das deklarierte Maximum eines Geräts geändert hat.',
            "The upper curve is the battery's charge and discharge power: above the zero line it charges, below it discharges. Below it, bands show each device's power state from D0 (working) to D3 (off); a yellow diamond marks where a device's declared maximum changed.",
          ),
        ),
        text(
          tr(
            'Aufgezeichnet wird im eingestellten Abstand, solange die Ansicht offen ist, sonst einmal pro Minute. Eine Kurve der deklarierten Werte gibt es nicht: Sie sind Angaben, keine Messung.',
            'Values are recorded at the configured interval while the view is open, otherwise once a minute. There is no curve of declared values: they are statements, not measurements.',
          ),
        ),
      ),
      section(
        tr('USB-C und Power Delivery', 'USB-C and Power Delivery'),
        text(
          tr(
            'Was ein Gerät über Type-C und Power Delivery sagt, steht im Reiter „USB-C“ seines Detailfelds. Das ist, was das Gerät deklariert — nicht, was zwischen Gerät und Port ausgehandelt wurde; das meldet das System nicht.',
            'What a device says about Type-C and Power Delivery is shown in the “USB-C” tab of its detail pane. That is what the device declares — not what was negotiated between device and port; the system does not report that.',
          ),
        ),
      ),
    ],
  );
}
