import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import { QUALITY_LABELS, QUALITY_LEGEND, QUALITY_ORDER } from '../../../widgets/quality';
import type { ManualPage } from '../pageTypes';
import { note, section, text } from './blocks';
import type { DataQuality } from '../../../shell/wire.gen';

/** The explanation of each data-quality marker, as the manual's quality block shows it. */
export const QUALITY_EXPLANATIONS = (): Record<DataQuality, string> => QUALITY_LEGEND();

/** The rows of the quality block in their fixed order: marker, label, explanation. */
export function qualityRows(): Array<{ quality: DataQuality; label: string; explanation: string }> {
  const labels = QUALITY_LABELS();
  const explanations = QUALITY_EXPLANATIONS();
  return QUALITY_ORDER.map((quality) => ({ quality, label: labels[quality], explanation: explanations[quality] }));
}

export function qualityPage(): ManualPage {
  const os = platformName();
  return {
    id: 'quality',
    title: tr('Woher die Zahlen kommen', 'Where the numbers come from'),
    intro: tr(
      'Jeder Wert trägt ein Zeichen für seine Herkunft. Fünf gibt es.',
      'Every value carries a marker for its origin. There are five.',
    ),
    sections: [
      section(
        tr('Die fünf Zeichen', 'The five markers'),
        { kind: 'quality' },
        text(
          tr(
            'Das Zeichen steht neben dem Wert. Sein Tooltip nennt die Herkunft, die Quelle und, wo nötig, eine Anmerkung.',
            'The marker stands next to the value. Its tooltip names the origin, the source and, where needed, a remark.',
          ),
        ),
      ),
      section(
        tr('Warum das überhaupt dasteht', 'Why this is shown at all'),
        text(
          tr(
            `Über USB wird wenig gemessen und viel behauptet: Ein Gerät gibt an, wie viel Strom es höchstens braucht, ein Hub, wie viel er liefern kann, und ${os} reicht beides weiter. Eine Zahl ohne Herkunft sähe aus wie eine Messung. Das Zeichen sagt, wie weit Sie ihr trauen können — und ob eine Abweichung am Gerät oder an der Rechnung liegen kann.`,
            `Over USB little is measured and much is claimed: a device states how much current it needs at most, a hub how much it can supply, and ${os} passes both on. A number without its origin would look like a measurement. The marker says how far you can trust it — and whether a discrepancy may lie with the device or with the calculation.`,
          ),
        ),
        note(
          tr(
            'Ein Gedankenstrich heißt „nicht verfügbar“ — nie null. Eine Null ist ein Wert, den jemand gemessen oder gemeldet hat.',
            'A dash means “not available” — never zero. A zero is a value that someone measured or reported.',
          ),
        ),
      ),
      section(
        tr('Warum es keine Volt und Ampere pro Port gibt', 'Why there are no volts and amps per port'),
        text(
          tr(
            `Die meisten Rechner und Hubs haben an ihren Ports keine Messtechnik, oder sie geben deren Werte nicht an das Betriebssystem weiter; ${os} bietet keinen Weg, Spannung oder Strom eines einzelnen Ports zu lesen. Kalvera zeigt deshalb, was die Geräte deklarieren, und rechnet daraus das Budget je Hub.`,
            `Most computers and hubs have no measuring circuitry at their ports, or they do not pass its values on to the operating system; ${os} offers no way to read the voltage or current of a single port. Kalvera therefore shows what the devices declare and calculates the budget per hub from it.`,
          ),
        ),
        text(
          tr(
            'Wer den tatsächlichen Strom eines Geräts wissen will, braucht ein USB-Messgerät zwischen Gerät und Port.',
            'If you want to know the actual current of a device, you need a USB meter between device and port.',
          ),
        ),
      ),
    ],
  };
}
