import { Info } from 'lucide-react';
import { Badge } from '../../widgets/widgets';
import { tierPanelModel, type TierTone } from './rows';
import { T, captureSentence } from './texts';
import type { CaptureCapabilityState, CaptureState } from '../../shell/wire.gen';

const TONES: Record<TierTone, string> = {
  active: 'border-success text-success',
  available: 'border-border text-text-secondary',
  unavailable: 'border-border text-muted',
};

/**
 * Which capture tier runs and why the others do not. The other edition's tier controls
 * (trace session buttons, capture driver dialog) have no counterpart on macOS and are not drawn.
 */
export function CaptureTiersPanel({
  capability,
  capturing,
}: {
  capability: CaptureCapabilityState | null;
  capturing: boolean;
  capture?: CaptureState | null;
  requestTierB?: () => void;
  stopTierB?: () => void;
  showPcapSetup?: (open: boolean) => void;
}) {
  if (capability === null) return null;
  const { badges, lines } = tierPanelModel(capability);
  return (
    <section
      aria-label={T.captureTiers()}
      data-panel="capture-tiers"
      className="mb-4 flex flex-col gap-2 rounded-md border border-border bg-surface p-3"
    >
      <div className="flex flex-wrap gap-2">
        {badges.map((b) => (
          <span key={b.tier} data-tier={b.tier} data-tone={b.tone}>
            <Badge toneClassName={TONES[b.tone]}>{b.label}</Badge>
          </span>
        ))}
      </div>
      <p className="flex items-start gap-1.5 text-xs text-text-primary" data-capture-sentence>
        <Info size={14} className="mt-px shrink-0 text-info" aria-hidden="true" />
        <span>{captureSentence(capturing)}</span>
      </p>
      {lines.map((line) => (
        <p key={line.tier} data-tier-line={line.tier} className="text-xs text-muted">
          <span className="text-text-secondary">{line.label}</span>
          {' — '}
          {line.text}
        </p>
      ))}
    </section>
  );
}
