import { LoaderCircle } from 'lucide-react';
import { tr } from '../../shell/i18n';

/** Tells, over the canvas, that a layout is running. */
export function ArrangingNote() {
  return (
    <div
      role="status"
      className="pointer-events-none absolute left-1/2 top-3 z-10 flex -translate-x-1/2 items-center gap-2 rounded-md border border-border bg-surface-elevated px-3 py-1.5 text-xs text-text-secondary shadow-1"
    >
      <LoaderCircle size={14} aria-hidden="true" className="animate-spin motion-reduce:animate-none" />
      {tr('Topologie wird angeordnet …', 'Arranging the topology …')}
    </div>
  );
}
