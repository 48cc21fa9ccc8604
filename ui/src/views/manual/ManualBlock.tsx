import { Info } from 'lucide-react';
import { QUALITY_LABELS, QUALITY_ORDER, QUALITY_TONE } from '../../widgets/quality';
import { KeyCombo, QualityGlyph } from '../../widgets/widgets';
import type { ManualBlock as Block } from './model';
import { QUALITY_EXPLANATIONS } from './pages/quality';

/** One block of a manual page, in the window's 11px body text. */
export function ManualBlock({ block }: { block: Block }) {
  switch (block.kind) {
    case 'text':
      return <p className="text-text-secondary">{block.text}</p>;
    case 'list':
      return (
        <ul className="list-disc space-y-0.5 pl-4 text-text-secondary">
          {block.items.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      );
    case 'facts':
      return (
        <dl className="grid grid-cols-[minmax(8rem,auto)_1fr] gap-x-4 gap-y-1">
          {block.rows.map((row, i) => (
            <div key={i} className="contents">
              <dt className="text-text-primary">{row.term}</dt>
              <dd className="text-text-secondary">{row.detail}</dd>
            </div>
          ))}
        </dl>
      );
    case 'keys':
      return (
        <dl className="grid grid-cols-[minmax(8rem,auto)_1fr] items-center gap-x-4 gap-y-1">
          {block.rows.map((row, i) => (
            <div key={i} className="contents">
              <dt>
                <KeyCombo keys={row.keys} />
              </dt>
              <dd className="text-text-secondary">{row.detail}</dd>
            </div>
          ))}
        </dl>
      );
    case 'note':
      return (
        <p className="flex items-start gap-2 rounded-sm border border-border bg-surface-elevated px-3 py-2 text-text-secondary">
          <Info size={13} aria-hidden="true" className="mt-px shrink-0 text-info" />
          <span>{block.text}</span>
        </p>
      );
    case 'quality': {
      const labels = QUALITY_LABELS();
      const explanations = QUALITY_EXPLANATIONS();
      return (
        <ul className="space-y-1">
          {QUALITY_ORDER.map((q) => (
            <li key={q} className="flex items-start gap-2">
              <span className={`mt-0.5 inline-flex shrink-0 ${QUALITY_TONE[q]}`}>
                <QualityGlyph quality={q} />
              </span>
              <span className="w-[7rem] shrink-0 text-text-primary">{labels[q]}</span>
              <span className="text-text-secondary">{explanations[q]}</span>
            </li>
          ))}
        </ul>
      );
    }
  }
}
