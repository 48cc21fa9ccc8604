// The options of one export: masked serial numbers, raw descriptor bytes, the CSV locale.
import { tr } from '../../shell/i18n';
import { exportSettings, useExportStore } from './exportStore';
import type { ExportOptions } from '../../shell/wire.gen';

export function ExportOptionsSection({ options, busy }: { options: ExportOptions; busy: boolean }) {
  const store = useExportStore.getState();
  const maskSetting = exportSettings().maskSerials;
  return (
    <section className="mb-4 space-y-3 text-sm">
      <h3 className="text-xs font-semibold uppercase text-text-secondary">{tr('Optionen', 'Options')}</h3>
      <label
        className="flex items-start gap-2"
        title={
          maskSetting ? tr('In den Einstellungen für alle Exporte festgelegt', 'Set in the settings for all exports') : undefined
        }
      >
        <input
          type="checkbox"
          className="mt-1"
          checked={options.maskSerials || maskSetting}
          disabled={busy || maskSetting}
          onChange={(e) => store.setOption({ maskSerials: e.target.checked })}
        />
        <span>
          {tr('Seriennummern maskieren', 'Mask serial numbers')}
          <span className="block text-xs text-text-secondary">
            {tr(
              'Es bleiben die letzten vier Zeichen stehen — genug, um ein Gerät im Gespräch wiederzuerkennen, zu wenig, um es zu identifizieren. Für den System-Snapshot ist das die Vorgabe, weil er weitergegeben wird.',
              'Only the last four characters remain — enough to recognise a device in conversation, too little to identify it. This is the default for the system snapshot, because it gets passed on.',
            )}
          </span>
        </span>
      </label>
      <label className="flex items-start gap-2">
        <input
          type="checkbox"
          className="mt-1"
          checked={options.includeRawDescriptors}
          disabled={busy}
          onChange={(e) => store.setOption({ includeRawDescriptors: e.target.checked })}
        />
        <span>
          {tr('Rohbytes der Deskriptoren mitnehmen', 'Include raw descriptor bytes')}
          <span className="block text-xs text-text-secondary">
            {tr(
              'In JSON als Base64, im HTML-Bericht als Hexdump. Macht die Datei deutlich größer und ist für eine Fehlersuche manchmal das Entscheidende.',
              'Base64 in JSON, hex dump in the HTML report. Makes the file much larger and is sometimes the deciding detail when troubleshooting.',
            )}
          </span>
        </span>
      </label>
      <label className="flex items-center gap-2">
        <span>{tr('Trennzeichen und Zahlen', 'Separators and numbers')}</span>
        <select
          aria-label={tr('Gebietsschema', 'Locale')}
          title={tr(
            'Gilt für CSV: Spaltentrennzeichen und Dezimalzeichen. Die Vorgabe steht in den Einstellungen unter „Erweitert“.',
            'Applies to CSV: column separator and decimal mark. The default is under Settings → Advanced.',
          )}
          value={options.locale}
          disabled={busy}
          onChange={(e) => store.setOption({ locale: e.target.value as 'de' | 'en' })}
          className="rounded-sm border border-border bg-bg px-2 py-1 text-sm"
        >
          <option value="de">{tr('deutsch (Semikolon, Komma)', 'German (semicolon, comma)')}</option>
          <option value="en">{tr('englisch (Komma, Punkt)', 'English (comma, period)')}</option>
        </select>
      </label>
    </section>
  );
}
