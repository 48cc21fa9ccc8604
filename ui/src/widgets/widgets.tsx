import {
  Component,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type ErrorInfo,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { Loader2, Search, Trash2 } from 'lucide-react';
import { tr } from '../shell/i18n';
import { keyLabels } from '../shell/platform';
import { QUALITY_GLYPH_ELEMENTS, QUALITY_LABELS, QUALITY_TONE, SOURCE_LABELS, noteText, qualifiedText } from './quality';
import { usePowerSourcesDialog } from './powerSourcesStore';
import { cx } from './cx';
import type { DataQuality, Qualified } from '../shell/wire.gen';

type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';

const BUTTON_VARIANTS: Record<ButtonVariant, string> = {
  primary: 'bg-primary text-bg border-transparent hover:bg-primary-hover',
  secondary: 'bg-surface-elevated text-text-primary border-border hover:border-border-strong',
  ghost: 'bg-transparent text-text-secondary border-transparent hover:text-text-primary',
  danger: 'bg-transparent text-error border-error/40 hover:bg-error/10',
};

export function Button({
  variant = 'secondary',
  size = 'md',
  type = 'button',
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: 'sm' | 'md' }) {
  return (
    <button
      type={type}
      className={cx(
        'inline-flex items-center justify-center rounded-sm border font-medium transition-colors duration-[var(--motion-fast)]',
        'disabled:cursor-not-allowed disabled:opacity-50',
        size === 'sm' ? 'h-7 gap-1.5 px-2.5 text-xs' : 'h-9 gap-2 px-3.5 text-sm',
        BUTTON_VARIANTS[variant],
        className,
      )}
      {...rest}
    />
  );
}

export function IconButton({
  label,
  hint,
  children,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { label: string; hint?: string }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={hint ?? label}
      className={cx(
        'inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-sm border border-transparent text-text-secondary',
        'hover:border-border hover:text-text-primary disabled:cursor-not-allowed disabled:opacity-50',
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}

type BadgeVariant = 'speed' | 'status' | 'neutral' | 'attention';

const BADGE_VARIANTS: Record<BadgeVariant, string> = {
  speed: 'border-usb-3x/50 text-usb-3x',
  status: 'border-border-strong text-text-secondary',
  neutral: 'border-border text-text-secondary',
  attention: 'border-primary bg-primary text-bg',
};

export function Badge({
  variant = 'neutral',
  toneClassName,
  title,
  children,
}: {
  variant?: BadgeVariant;
  toneClassName?: string;
  title?: string;
  children: ReactNode;
}) {
  return (
    <span
      title={title}
      className={cx(
        'inline-flex items-center whitespace-nowrap rounded-sm border px-1.5 text-[11px] leading-4 font-medium',
        toneClassName ?? BADGE_VARIANTS[variant],
      )}
    >
      {children}
    </span>
  );
}

type Side = 'top' | 'bottom' | 'right';

/** Where a tooltip goes: beside its anchor, kept 8 px inside the window. */
export function tooltipPosition(
  anchor: { left: number; top: number; width: number; height: number },
  tip: { width: number; height: number },
  side: Side,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const gap = 6;
  const margin = 8;
  let left: number;
  let top: number;
  if (side === 'right') {
    left = anchor.left + anchor.width + gap;
    top = anchor.top + anchor.height / 2 - tip.height / 2;
  } else {
    left = anchor.left + anchor.width / 2 - tip.width / 2;
    top = side === 'top' ? anchor.top - gap - tip.height : anchor.top + anchor.height + gap;
  }
  left = Math.min(Math.max(left, margin), viewport.width - margin - tip.width);
  left = Math.max(left, margin);
  if (top < margin) top = anchor.top + anchor.height + gap;
  top = Math.min(top, Math.max(margin, viewport.height - margin - tip.height));
  return { left, top };
}

export function Tooltip({
  content,
  side = 'top',
  anchorClassName = 'inline-flex',
  children,
}: {
  content: ReactNode;
  side?: Side;
  anchorClassName?: string;
  children: ReactNode;
}) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const anchorRef = useRef<HTMLSpanElement | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const closeTimer = useRef<number | null>(null);

  const cancelClose = () => {
    if (closeTimer.current !== null) window.clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  const show = () => {
    cancelClose();
    setOpen(true);
  };
  const scheduleClose = () => {
    cancelClose();
    closeTimer.current = window.setTimeout(() => {
      setOpen(false);
      setPos(null);
    }, 150);
  };

  useLayoutEffect(() => {
    if (!open || !anchorRef.current || !tipRef.current) return;
    const a = anchorRef.current.getBoundingClientRect();
    const t = tipRef.current.getBoundingClientRect();
    setPos(
      tooltipPosition(
        { left: a.left, top: a.top, width: a.width, height: a.height },
        { width: t.width, height: t.height },
        side,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [open, side]);

  return (
    <>
      <span
        ref={anchorRef}
        className={anchorClassName}
        aria-describedby={open ? id : undefined}
        onPointerEnter={show}
        onPointerLeave={scheduleClose}
        onFocus={show}
        onBlur={(e) => {
          if (!tipRef.current?.contains(e.relatedTarget as Node | null)) scheduleClose();
        }}
      >
        {children}
      </span>
      {open &&
        createPortal(
          <div
            ref={tipRef}
            id={id}
            role="tooltip"
            onPointerEnter={cancelClose}
            onPointerLeave={scheduleClose}
            onBlur={scheduleClose}
            style={{ position: 'fixed', left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos ? 'visible' : 'hidden' }}
            className="z-50 max-w-[20rem] rounded-sm border border-border bg-surface-elevated px-2 py-1.5 text-xs text-text-primary shadow-1"
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}

export function EmptyState({
  title,
  description,
  icon,
  action,
  tone = 'neutral',
}: {
  title: string;
  description?: ReactNode;
  icon?: ReactNode;
  action?: ReactNode;
  tone?: 'neutral' | 'error';
}) {
  return (
    <div
      role={tone === 'error' ? 'alert' : undefined}
      className="flex flex-col items-center gap-2 rounded-md border border-dashed border-border px-4 py-12 text-center"
    >
      {icon && <div className="text-muted">{icon}</div>}
      <div className={cx('text-sm font-medium', tone === 'error' && 'text-error')}>{title}</div>
      {description && <div className="max-w-[28rem] text-xs text-text-secondary">{description}</div>}
      {action && <div className="mt-2">{action}</div>}
    </div>
  );
}

export function Skeleton({ className = 'h-4', rows = 1 }: { className?: string; rows?: number }) {
  return (
    <div role="status" aria-label={tr('Lädt', 'Loading')} className="flex flex-col gap-2">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className={cx('animate-pulse rounded-sm bg-border', className)} />
      ))}
    </div>
  );
}

export function Card({
  title,
  actions,
  className,
  children,
}: {
  title?: ReactNode;
  actions?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <section className={cx('rounded-md border border-border bg-surface shadow-1', className)}>
      {title !== undefined && (
        <header className="flex items-center justify-between gap-2 border-b border-border px-4 py-2.5">
          <h2 className="text-sm font-semibold">{title}</h2>
          {actions && <div className="flex items-center gap-2">{actions}</div>}
        </header>
      )}
      <div className="p-4">{children}</div>
    </section>
  );
}

export function ViewHeader({ title, description, actions }: { title: string; description?: string; actions?: ReactNode }) {
  return (
    <div className="mb-4 flex flex-wrap items-start justify-between gap-3">
      <div>
        <h2 className="text-base font-semibold">{title}</h2>
        {description && <p className="text-xs text-text-secondary">{description}</p>}
      </div>
      {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
    </div>
  );
}

export function SearchField({
  value,
  onValueChange,
  placeholder,
  label,
  autoFocus = false,
}: {
  value: string;
  onValueChange: (value: string) => void;
  placeholder?: string;
  label: string;
  autoFocus?: boolean;
}) {
  return (
    <label className="flex h-8 items-center gap-2 rounded-sm border border-border bg-bg px-2 focus-within:border-border-strong">
      <Search size={14} className="text-muted" aria-hidden="true" />
      <input
        type="search"
        aria-label={label}
        value={value}
        placeholder={placeholder}
        // A narrow field cuts its placeholder: the tooltip keeps the whole of it.
        title={placeholder ?? label}
        autoFocus={autoFocus}
        data-autofocus={autoFocus ? '' : undefined}
        onChange={(e) => onValueChange(e.target.value)}
        className="min-w-0 flex-1 border-0 bg-transparent text-sm outline-none placeholder:text-muted focus-visible:outline-none"
      />
    </label>
  );
}

export function KeyCombo({ keys }: { keys: string[] }) {
  return (
    <span className="inline-flex items-center gap-1">
      {keyLabels(keys).map((k, i) => (
        <kbd
          key={i}
          className="rounded-[4px] border border-border bg-surface-elevated px-1 font-mono text-[10px] leading-4 text-text-secondary"
        >
          {k}
        </kbd>
      ))}
    </span>
  );
}

export type DeviceState = 'connected' | 'warning' | 'error' | 'disconnected';

const DEVICE_STATE_TONE: Record<DeviceState, string> = {
  connected: 'bg-dev-connected',
  warning: 'bg-dev-warning',
  error: 'bg-error',
  disconnected: 'bg-dev-disconnected',
};

const deviceStateLabel = (state: DeviceState): string =>
  ({
    connected: tr('Verbunden', 'Connected'),
    warning: tr('Warnung', 'Warning'),
    error: tr('Fehler', 'Error'),
    disconnected: tr('Getrennt', 'Disconnected'),
  })[state];

export function DeviceStateDot({ state, withLabel = false }: { state: DeviceState; withLabel?: boolean }) {
  const label = deviceStateLabel(state);
  return (
    <span className="inline-flex items-center gap-1.5">
      <span
        role="img"
        aria-label={label}
        title={label}
        className={cx('inline-block h-2 w-2 rounded-full', DEVICE_STATE_TONE[state])}
      />
      {withLabel && <span className="text-xs text-text-secondary">{label}</span>}
    </span>
  );
}

export function QualityGlyph({ quality }: { quality: DataQuality }) {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      {QUALITY_GLYPH_ELEMENTS[quality].map(([tag, attrs], i) => {
        const props = Object.fromEntries(
          Object.entries(attrs).map(([k, v]) => [k.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase()), v]),
        );
        return tag === 'circle' ? <circle key={i} {...props} /> : <path key={i} {...props} />;
      })}
    </svg>
  );
}

export function QualityMark({ quality, source, note }: { quality: DataQuality; source: string; note?: string | null }) {
  const openSources = usePowerSourcesDialog((s) => s.open);
  const label = QUALITY_LABELS()[quality];
  const sourceLabel = SOURCE_LABELS()[source];
  const noteLine = noteText(note);
  return (
    <Tooltip
      content={
        <div className="flex flex-col gap-0.5">
          <strong className="font-semibold">{label}</strong>
          {sourceLabel && <span className="text-text-secondary">{sourceLabel}</span>}
          {noteLine && <span>{noteLine}</span>}
          {quality === 'unavailable' && (
            <button type="button" className="self-start text-primary underline" onClick={openSources}>
              {tr('Warum ist das nicht verfügbar?', 'Why is this not available?')}
            </button>
          )}
        </div>
      }
    >
      <span
        role="img"
        tabIndex={0}
        aria-label={tr(`Datenqualität: ${label}`, `Data quality: ${label}`)}
        className={cx('inline-flex', QUALITY_TONE[quality])}
      >
        <QualityGlyph quality={quality} />
      </span>
    </Tooltip>
  );
}

export function QualifiedValue<T>({
  qualified,
  format,
  mono = false,
  size = 'normal',
}: {
  qualified: Qualified<T> | null | undefined;
  format: (value: T) => string;
  mono?: boolean;
  size?: 'normal' | 'large';
}) {
  const text = qualifiedText(qualified, format);
  const missing = text === '—';
  return (
    <span className="inline-flex items-center gap-1">
      <span
        className={cx(
          size === 'large' ? 'text-2xl' : 'text-xs',
          mono && 'font-mono',
          missing ? 'text-muted' : 'text-text-primary',
        )}
      >
        {text}
      </span>
      {qualified && <QualityMark quality={qualified.quality} source={qualified.source} note={qualified.note} />}
    </span>
  );
}

export function QualifiedRow<T>({
  label,
  qualified,
  format,
  mono = false,
}: {
  label: string;
  qualified: Qualified<T> | null | undefined;
  format: (value: T) => string;
  mono?: boolean;
}) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-border/50 py-1.5 last:border-b-0">
      <span className="text-xs text-text-secondary">{label}</span>
      <QualifiedValue qualified={qualified} format={format} mono={mono} />
    </div>
  );
}

export function QualifiedTile<T>({
  label,
  qualified,
  format,
  hint,
}: {
  label: string;
  qualified: Qualified<T> | null | undefined;
  format: (value: T) => string;
  hint?: string;
}) {
  return (
    <div className="flex flex-col gap-1 rounded-md border border-border bg-surface p-3">
      <span className="text-xs text-text-secondary">{label}</span>
      <QualifiedValue qualified={qualified} format={format} mono size="large" />
      {hint && <span className="text-[11px] text-muted">{hint}</span>}
    </div>
  );
}

interface BoundaryProps {
  title: string;
  resetKey: unknown;
  className?: string;
  children: ReactNode;
}

interface BoundaryState {
  error: Error | null;
  key: unknown;
}

export class ViewErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { error: null, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    return props.resetKey !== state.key ? { key: props.resetKey, error: null } : null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('view failed', error, info.componentStack);
  }

  render(): ReactNode {
    const { error } = this.state;
    if (error === null) return this.props.children;
    return (
      <div className={this.props.className}>
        <EmptyState
          tone="error"
          title={this.props.title}
          description={
            <div className="flex flex-col gap-2">
              <span>
                {tr(
                  'Beim Aufbau dieser Ansicht ist ein Fehler aufgetreten. Der Rest der Anwendung läuft weiter.',
                  'An error occurred while building this view. The rest of the application keeps running.',
                )}
              </span>
              <pre className="max-h-40 overflow-auto rounded-sm bg-bg p-2 text-left font-mono text-[11px]">
                {error.message || tr('Unbekannter Fehler', 'Unknown error')}
              </pre>
            </div>
          }
          action={
            <Button
              size="sm"
              title={tr('Baut die Ansicht noch einmal neu auf', 'Rebuilds the view')}
              onClick={() => this.setState({ error: null })}
            >
              {tr('Ansicht neu laden', 'Reload view')}
            </Button>
          }
        />
      </div>
    );
  }
}

/**
 * The button row of a dialog that deletes stored data: "Abbrechen" (focused first) and the
 * danger button, both disabled while the deletion runs, the danger button spinning meanwhile.
 */
export function DeleteDialogActions({
  busy,
  confirmLabel,
  confirmTitle,
  onCancel,
  onConfirm,
}: {
  busy: boolean;
  confirmLabel: string;
  confirmTitle: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="flex justify-end gap-2">
      <Button
        variant="ghost"
        data-autofocus=""
        disabled={busy}
        title={tr('Schließt den Dialog; gelöscht wird nichts', 'Closes the dialog; nothing is deleted')}
        onClick={onCancel}
      >
        {tr('Abbrechen', 'Cancel')}
      </Button>
      <Button variant="danger" disabled={busy} title={confirmTitle} onClick={onConfirm}>
        {busy ? <Loader2 size={14} className="animate-spin" aria-hidden="true" /> : <Trash2 size={14} aria-hidden="true" />}
        {confirmLabel}
      </Button>
    </div>
  );
}
