import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { qualifiedText } from '../../../widgets/quality';
import { QualityMark } from '../../../widgets/widgets';
import { cx } from '../../../widgets/cx';
import type { Qualified } from '../../../shell/wire.gen';

const COPIED_MS = 1500;

/** Writes text to the clipboard; answers whether the write went through. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function useCopiedState(): ['idle' | 'copied' | 'failed', (ok: boolean) => void] {
  const [state, setState] = useState<'idle' | 'copied' | 'failed'>('idle');
  const timer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  const report = (ok: boolean) => {
    setState(ok ? 'copied' : 'failed');
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setState('idle'), COPIED_MS);
  };
  return [state, report];
}

function CopyButton({ label, text }: { label: string; text: string }) {
  const [state, report] = useCopiedState();
  return (
    <span className="inline-flex shrink-0 items-center gap-1">
      {state !== 'idle' && (
        <span role="status" className={cx('text-[10px]', state === 'copied' ? 'text-success' : 'text-error')}>
          {state === 'copied' ? tr('Kopiert', 'Copied') : tr('Nicht kopiert', 'Not copied')}
        </span>
      )}
      <button
        type="button"
        aria-label={tr(`${label} in die Zwischenablage kopieren`, `Copy ${label} to the clipboard`)}
        title={tr('In die Zwischenablage kopieren', 'Copy to the clipboard')}
        onClick={() => void copyText(text).then(report)}
        className="inline-flex h-5 w-5 items-center justify-center rounded-sm text-muted hover:text-text-primary"
      >
        {state === 'copied' ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
      </button>
    </span>
  );
}

export function InfoRow({
  label,
  value,
  mono = false,
  copy = null,
}: {
  label: string;
  value: string;
  mono?: boolean;
  copy?: string | null;
}) {
  return (
    <div
      className="flex items-center justify-between gap-3 border-b border-border/60 py-1.5 last:border-b-0"
      data-info-row={label}
    >
      <span className="shrink-0 text-xs text-text-secondary">{label}</span>
      <span className="flex min-w-0 items-center gap-1">
        <span
          className={cx('min-w-0 text-right text-xs text-text-primary select-text [overflow-wrap:anywhere]', mono && 'font-mono')}
        >
          {value}
        </span>
        {copy !== null && copy !== '' && <CopyButton label={label} text={copy} />}
      </span>
    </div>
  );
}

export function QualifiedInfoRow<T>({
  label,
  qualified,
  format,
}: {
  label: string;
  qualified: Qualified<T> | null | undefined;
  format: (value: T) => string;
}) {
  const text = qualifiedText(qualified, format);
  return (
    <div
      className="flex items-center justify-between gap-3 border-b border-border/60 py-1.5 last:border-b-0"
      data-info-row={label}
    >
      <span className="shrink-0 text-xs text-text-secondary">{label}</span>
      <span className="flex min-w-0 items-center gap-1">
        <span
          className={cx(
            'min-w-0 text-right font-mono text-xs [overflow-wrap:anywhere]',
            text === '—' ? 'text-muted' : 'text-text-primary',
          )}
        >
          {text}
        </span>
        {qualified && <QualityMark quality={qualified.quality} source={qualified.source} note={qualified.note} />}
      </span>
    </div>
  );
}

export function CollapsibleSection({ title, badges, children }: { title: string; badges?: ReactNode; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="rounded-md border border-border">
      <button
        type="button"
        aria-expanded={open}
        title={tr('Abschnitt auf- und zuklappen', 'Expand or collapse section')}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-2 px-2 py-1.5 text-left"
      >
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="text-sm font-semibold">{title}</span>
        {badges}
      </button>
      {open && <div className="border-t border-border py-1">{children}</div>}
    </section>
  );
}
