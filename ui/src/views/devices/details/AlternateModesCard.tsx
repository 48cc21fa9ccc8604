// The alternate modes a billboard device reports, with the likely causes when one failed.
import { AlertTriangle, Info } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { Badge, Card } from '../../../widgets/widgets';
import { hexN } from './format';
import { cx } from '../../../widgets/cx';
import type { TypeCFacts } from '../../../shell/wire.gen';

type Billboard = NonNullable<TypeCFacts['billboard']>;

const ALT_MODE_STATE_LABELS = (): Record<string, { label: string; tone: string }> => ({
  not_attempted: { label: tr('nicht versucht', 'not attempted'), tone: 'border-border text-text-secondary' },
  attempted_failed: { label: tr('fehlgeschlagen', 'failed'), tone: 'border-error/60 text-error' },
  configured: { label: tr('konfiguriert', 'configured'), tone: 'border-success/60 text-success' },
  reserved: { label: tr('reservierter Zustandswert', 'reserved state value'), tone: 'border-border text-muted' },
});

const TYPEC_RECOMMENDATIONS = (): Record<string, string> => ({
  'typec.rec.cable_without_alt_mode': tr(
    'Das Kabel unterstützt den Modus möglicherweise nicht — ein Vollfunktionskabel (USB-C 3.x oder Thunderbolt) ausprobieren.',
    'The cable may not support the mode — try a full-featured cable (USB-C 3.x or Thunderbolt).',
  ),
  'typec.rec.port_without_alt_mode': tr(
    'Der Anschluss am Rechner führt den Alternate Mode möglicherweise nicht heraus; ein anderer USB-C-Port kann es können.',
    'The port on the computer may not support the alternate mode; a different USB-C port might.',
  ),
  'typec.rec.dock_firmware': tr(
    'Eine Firmware-Aktualisierung des Docks oder Adapters kann die Aushandlung beheben.',
    'A firmware update of the dock or adapter may fix the negotiation.',
  ),
});

export function AlternateModesCard({ billboard }: { billboard: Billboard }) {
  const recs = TYPEC_RECOMMENDATIONS();
  const states = ALT_MODE_STATE_LABELS();
  const billboardAlarm = billboard.failedModes.length > 0 || billboard.enumeratedAsBillboard;
  return (
    <Card title={tr('Alternate Modes', 'Alternate modes')}>
      <div
        className={cx(
          'mb-2 flex items-start gap-2 rounded-md border p-2',
          billboardAlarm ? 'border-error/60 bg-error/10 text-text-primary' : 'border-border text-text-secondary',
        )}
      >
        {billboardAlarm ? (
          <AlertTriangle size={14} aria-hidden="true" className="mt-0.5 shrink-0 text-error" />
        ) : (
          <Info size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
        )}
        <span>{billboard.summary}</span>
      </div>
      {billboard.allModes.map((m, i) => {
        const state = states[m.state] ?? { label: m.state, tone: 'border-border text-muted' };
        return (
          <div key={i} className="flex items-center justify-between gap-2 border-b border-border/60 py-1.5 last:border-b-0">
            <div className="min-w-0">
              <div className="text-text-primary">{m.label}</div>
              <div className="font-mono text-[10px] text-muted">
                {tr(
                  `SVID 0x${hexN(m.svid, 4)} · Modus ${m.alternateMode}`,
                  `SVID 0x${hexN(m.svid, 4)} · Mode ${m.alternateMode}`,
                )}
              </div>
            </div>
            <Badge toneClassName={state.tone}>{state.label}</Badge>
          </div>
        );
      })}
      {billboard.recommendationKeys.length > 0 && (
        <div className="mt-2">
          <p>{tr('Mögliche Ursachen — in dieser Reihenfolge zu prüfen:', 'Possible causes — check in this order:')}</p>
          <ul className="my-1 ml-4 list-disc">
            {billboard.recommendationKeys.map((k, i) => (
              <li key={i}>{Object.hasOwn(recs, k) ? recs[k] : k}</li>
            ))}
          </ul>
          <p className="text-[11px] text-muted">
            {tr(
              'Der Deskriptor nennt den gescheiterten Modus, nicht die Ursache — die Punkte oben sind Möglichkeiten, kein Befund.',
              'The descriptor names the failed mode, not the cause — the items above are possibilities, not a finding.',
            )}
          </p>
        </div>
      )}
    </Card>
  );
}
