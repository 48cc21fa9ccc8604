import { X } from 'lucide-react';
import { tr } from '../shell/i18n';
import { ModalDialog } from './dialog';
import { usePowerSourcesDialog } from './powerSourcesStore';
import { QUALITY_LABELS, QUALITY_ORDER } from './quality';
import { IconButton, QualityMark } from './widgets';

const EXPLANATIONS = () => ({
  measured: tr(
    'Ein Messwert aus einem Analog-Digital-Wandler. Unter macOS liest Kalvera bisher nur die des Akkus — und die gelten für das ganze Gerät, nicht für einen Port.',
    'A measured value from an analog-to-digital converter. On macOS, Kalvera currently reads only the battery ones — and they apply to the whole device, not to a port.',
  ),
  reported: tr(
    'Eine Angabe, die macOS oder das Gerät selbst meldet, etwa der Energiezustand eines Geräts. Nicht gemessen, aber auch nicht gerechnet.',
    'A value reported by macOS or by the device itself, such as the power state of a device. Not measured, but not calculated either.',
  ),
  derived: tr(
    'Aus gemeldeten Angaben errechnet, zum Beispiel die Summe der deklarierten Stromaufnahme aller Geräte an einem Hub.',
    'Calculated from reported values, for example the sum of the declared current draw of all devices on a hub.',
  ),
  estimated: tr(
    'Eine Schätzung mit einer Annahme darin — etwa das Budget eines Hubs, dessen Energieversorgung aus seiner Bauart gefolgert wurde.',
    'An estimate with an assumption in it — for example the budget of a hub whose power supply was inferred from its design.',
  ),
  unavailable: tr(
    'Nicht verfügbar. Das Feld bleibt leer und nennt den Grund.',
    'Not available. The field stays empty and gives the reason.',
  ),
});

const ROWS = (): Array<[string, string, string]> => [
  [
    tr('Ausgehandelter PD-Kontrakt eines Geräts an einem USB-Port', 'Negotiated PD contract of a device on a USB port'),
    tr(
      'Das macOS-Backend von Kalvera liest den Kontrakt bisher nur für das Netzteil des Macs aus, nicht je Port.',
      'The macOS backend of Kalvera currently reads the contract only for the power adapter of the Mac, not per port.',
    ),
    tr(
      'Je Port leer; stattdessen zeigt Kalvera, was das Gerät deklariert. Der Kontrakt des Netzteils steht in der Energie-Ansicht unter „Netzteil · USB Power Delivery“.',
      'Empty per port; Kalvera shows what the device declares instead. The contract of the power adapter is in the Power view under “Power adapter · USB Power Delivery”.',
    ),
  ],
  [
    tr('Das PDO-Menü eines Ladegeräts an einem USB-Port', 'The PDO menu of a charger on a USB port'),
    tr(
      'Gelesen wird nur das Angebot des Netzteils, das den Mac versorgt; es steht in der Energie-Ansicht.',
      'Only the offer of the power adapter that supplies the Mac is read; it is shown in the Power view.',
    ),
    tr(
      'Je Port leer; die BOS-Deklarationen stehen klar getrennt daneben.',
      'Empty per port; the BOS declarations are shown clearly separated next to it.',
    ),
  ],
  [
    tr('Gemessene Spannung, Strom und Leistung pro Port', 'Measured voltage, current and power per port'),
    tr(
      'Das macOS-Backend liest keine Elektrik eines Ports aus. Für eine beliebige Kabelstrecke braucht es ohnehin ein Messgerät dazwischen.',
      'The macOS backend does not read the electrical values of a port. For an arbitrary cable path, a measuring device in between is needed anyway.',
    ),
    tr('Leer; es gibt dafür kein Zahlenfeld in der Oberfläche.', 'Empty; there is no numeric field for it in the interface.'),
  ],
  [
    tr('Tatsächlicher Verbrauch eines Geräts', 'Actual consumption of a device'),
    tr(
      'Das macOS-Backend liest keinen Portstrom — nur das Gerät selbst sagt, was es maximal braucht.',
      'The macOS backend does not read port currents — only the device itself says what it needs at most.',
    ),
    tr(
      'Angezeigt wird das deklarierte Maximum, sichtbar als „deklariert“ gekennzeichnet.',
      'The declared maximum is shown, visibly marked as “declared”.',
    ),
  ],
  [
    tr('Hersteller und Modell des Netzteils', 'Manufacturer and model of the power adapter'),
    tr(
      'Liest Kalvera unter macOS nicht aus. Bekannt sind der ausgehandelte Kontrakt und das Angebot des Netzteils — nicht, wer es gebaut hat.',
      'Kalvera does not read this on macOS. The negotiated contract and the offer of the power adapter are known — not who made it.',
    ),
    tr(
      'Leer; die Energie-Ansicht zeigt Spannung, Strom und Leistung des Kontrakts.',
      'Empty; the Power view shows voltage, current and power of the contract.',
    ),
  ],
  [
    tr('PD-Nachrichten, Kabel-E-Marker', 'PD messages, cable e-marker'),
    tr(
      'Aus dem Nutzermodus nicht zugänglich; teils sieht sie das Betriebssystem selbst nicht.',
      'Not accessible from user mode; in part the operating system itself does not see them.',
    ),
    tr('Nicht dargestellt. Dafür braucht es einen PD-Analyzer.', 'Not shown. That takes a PD analyzer.'),
  ],
  [
    tr('USB4-Router und -Tunnel', 'USB4 routers and tunnels'),
    tr('Unter macOS nicht verfügbar.', 'Not available on macOS.'),
    tr('Nicht dargestellt.', 'Not shown.'),
  ],
];

export function PowerSourcesDialog() {
  const { isOpen, close } = usePowerSourcesDialog();
  if (!isOpen) return null;
  const title = tr('Woher die Energiewerte kommen', 'Where the power values come from');
  const labels = QUALITY_LABELS();
  const explanations = EXPLANATIONS();
  return (
    <ModalDialog
      onClose={close}
      dismissOn="click"
      overlayClassName="z-40 flex items-start justify-center bg-black/50 p-6"
      aria-label={title}
      className="max-h-full w-full max-w-[48rem] overflow-y-auto rounded-lg border border-border bg-surface p-5 shadow-2"
    >
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-lg font-semibold">
            {tr('Warum zeigt Kalvera keine Volt und Ampere pro Port?', 'Why does Kalvera not show volts and amps per port?')}
          </h2>
          <p className="text-sm text-text-secondary">
            {tr(
              'Weil Kalvera sie unter macOS noch nicht ausliest — und weil eine erfundene Zahl schlimmer ist als ein leeres Feld.',
              'Because Kalvera does not yet read them on macOS — and because an invented number is worse than an empty field.',
            )}
          </p>
        </div>
        <IconButton
          label={tr('Hilfe schließen', 'Close help')}
          hint={tr('Schließt die Erklärung (Esc)', 'Closes the explanation (Esc)')}
          onClick={close}
        >
          <X size={16} />
        </IconButton>
      </div>
      <h3 className="mt-5 text-sm font-semibold">{tr('Die fünf Herkunftsstufen', 'The five levels of origin')}</h3>
      <p className="text-xs text-text-secondary">
        {tr(
          'Jeder Energie- und Datenverkehrswert in Kalvera trägt eines dieser Symbole. Es sagt, wie der Wert zustande kam.',
          'Every power and traffic value in Kalvera carries one of these symbols. It says how the value came about.',
        )}
      </p>
      <ul className="mt-2 flex flex-col gap-2">
        {QUALITY_ORDER.map((q) => (
          <li key={q} className="flex items-start gap-2 text-sm">
            <span className="mt-1">
              <QualityMark quality={q} source="computed" />
            </span>
            <span>
              <strong className="font-medium">{labels[q]}</strong> — {explanations[q]}
            </span>
          </li>
        ))}
      </ul>
      <h3 className="mt-5 text-sm font-semibold">
        {tr('Was unter macOS nicht verfügbar ist — und warum', 'What is not available on macOS — and why')}
      </h3>
      <table className="mt-2 w-full border-collapse text-left text-xs">
        <thead>
          <tr className="border-b border-border text-text-secondary">
            <th className="py-1 pr-2 font-medium">{tr('Wert', 'Value')}</th>
            <th className="py-1 pr-2 font-medium">{tr('Grund', 'Reason')}</th>
            <th className="py-1 font-medium">{tr('Verhalten von Kalvera', 'What Kalvera does')}</th>
          </tr>
        </thead>
        <tbody>
          {ROWS().map(([value, reason, does]) => (
            <tr key={value} className="border-b border-border/50 align-top">
              <td className="py-1.5 pr-2">{value}</td>
              <td className="py-1.5 pr-2 text-text-secondary">{reason}</td>
              <td className="py-1.5">{does}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3 className="mt-5 text-sm font-semibold">
        {tr('macOS gäbe mehr her — diese Fassung liest es noch nicht', 'macOS offers more — this version does not read it yet')}
      </h3>
      <p className="text-sm">
        {tr(
          'macOS gibt auf Apple-Silicon-Geräten über IOKit den ausgehandelten Kontrakt und echte Messwerte heraus. Das macOS-Backend dieser Version liest davon bisher den Kontrakt und das Angebot des Netzteils, das den Mac versorgt; die übrigen Felder sind vorhanden und bleiben bis dahin leer.',
          'On Apple silicon, macOS exposes the negotiated contract and real measurements through IOKit. The macOS backend of this version currently reads the contract and the offer of the power adapter that supplies the Mac; the remaining fields exist and stay empty until then.',
        )}
      </p>
      <p className="mt-2 text-sm text-muted">
        {tr(
          'Echte Messwerte pro Kabelstrecke sind nur mit einem Messgerät dazwischen möglich (etwa einem Inline-USB-C-Tester). Eine solche Anbindung ist vorgesehen, aber nicht Teil dieser Version.',
          'Real measurements per cable path are only possible with a measuring device in between (such as an inline USB-C tester). Such an integration is planned but is not part of this version.',
        )}
      </p>
    </ModalDialog>
  );
}
