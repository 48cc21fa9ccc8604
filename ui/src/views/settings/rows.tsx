// The row controls of the settings cards: each commits at once and shows its own
// save feedback.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check } from 'lucide-react';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { rangeText, saveMessage, validateNumberText } from './logic';
import { cx } from '../../widgets/cx';

export interface RowInfo {
  key: string;
  label: string;
}

type RowChange<T> = (value: T, row: RowInfo) => void | Promise<{ ok: boolean; message?: string } | unknown>;

type Feedback = { kind: 'idle' } | { kind: 'saved'; fading: boolean } | { kind: 'error'; message: string };

/** Tracks the answer of a row's commit and times the "Saved" status. */
function useSaveFeedback() {
  const [feedback, setFeedback] = useState<Feedback>({ kind: 'idle' });
  const timers = useRef<number[]>([]);
  const mounted = useRef(true);
  const generation = useRef(0);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      timers.current.forEach((t) => window.clearTimeout(t));
    };
  }, []);
  const track = (result: unknown): Promise<boolean> => {
    timers.current.forEach((t) => window.clearTimeout(t));
    timers.current = [];
    if (!(result instanceof Promise)) return Promise.resolve(true);
    const mine = ++generation.current;
    return result.then(
      (answer) => {
        if (!mounted.current || mine !== generation.current) return saveMessage(answer) === null;
        const message = saveMessage(answer);
        if (message !== null) {
          setFeedback({ kind: 'error', message });
          return false;
        }
        setFeedback({ kind: 'saved', fading: false });
        timers.current = [
          window.setTimeout(() => mounted.current && setFeedback({ kind: 'saved', fading: true }), 1600),
          window.setTimeout(() => mounted.current && setFeedback({ kind: 'idle' }), 2000),
        ];
        return true;
      },
      (reason) => {
        if (mounted.current && mine === generation.current) setFeedback({ kind: 'error', message: errorText(reason) });
        return false;
      },
    );
  };
  return { feedback, track };
}

function FeedbackLine({ feedback, validation }: { feedback: Feedback; validation?: string | null }) {
  if (validation) {
    return (
      <div role="alert" className="text-xs text-error" data-row-feedback="validation">
        {validation}
      </div>
    );
  }
  if (feedback.kind === 'error') {
    return (
      <div role="alert" className="text-xs text-error" data-row-feedback="error">
        {tr(`Nicht gespeichert: ${feedback.message}`, `Not saved: ${feedback.message}`)}
      </div>
    );
  }
  if (feedback.kind === 'saved') {
    return (
      <div
        role="status"
        data-row-feedback="saved"
        className={cx(
          'inline-flex items-center gap-1 text-xs text-success transition-opacity duration-300 motion-reduce:transition-none',
          feedback.fading && 'opacity-0',
        )}
      >
        <Check size={12} aria-hidden="true" />
        {tr('Gespeichert', 'Saved')}
      </div>
    );
  }
  return null;
}

export function SettingsRow({
  label,
  hint,
  error,
  feedback,
  htmlFor,
  children,
  rowKey,
}: {
  label: ReactNode;
  hint?: ReactNode;
  error?: string | null;
  feedback?: ReactNode;
  htmlFor?: string;
  children?: ReactNode;
  rowKey?: string;
}) {
  return (
    <div
      data-setting={rowKey}
      className="flex items-start justify-between gap-4 border-b border-border py-3 first:pt-0 last:border-b-0 last:pb-0"
    >
      <div className="min-w-0 flex-1">
        {htmlFor ? (
          <label htmlFor={htmlFor} className="text-sm">
            {label}
          </label>
        ) : (
          <div className="text-sm">{label}</div>
        )}
        {hint && <div className="mt-0.5 text-xs text-text-secondary">{hint}</div>}
        {error && (
          <div role="alert" className="mt-0.5 text-xs text-error">
            {error}
          </div>
        )}
        {feedback && <div className="mt-0.5">{feedback}</div>}
      </div>
      {children !== undefined && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

interface BaseProps<T> {
  label: string;
  hint?: ReactNode;
  configKey?: string;
  value: T;
  onChange: RowChange<T>;
  disabled?: boolean;
}

const rowInfo = (configKey: string | undefined, label: string): RowInfo => ({ key: configKey ?? label, label });
const controlId = (key: string) => `setting-${key.replace(/[^A-Za-z0-9_-]/g, '-')}`;

export function ToggleSettingRow({ label, hint, configKey, value, onChange, disabled }: BaseProps<boolean>) {
  const { feedback, track } = useSaveFeedback();
  const id = controlId(configKey ?? label);
  return (
    <SettingsRow label={label} hint={hint} htmlFor={id} rowKey={configKey} feedback={<FeedbackLine feedback={feedback} />}>
      <input
        id={id}
        type="checkbox"
        role="switch"
        checked={value === true}
        disabled={disabled}
        onChange={(e) => void track(onChange(e.target.checked, rowInfo(configKey, label)))}
        className="h-4 w-4 accent-[var(--color-primary)]"
      />
    </SettingsRow>
  );
}

export function SelectSettingRow({
  label,
  hint,
  configKey,
  value,
  onChange,
  disabled,
  options,
  showFeedback = true,
}: BaseProps<string> & { options: Array<{ value: string; label: string }>; showFeedback?: boolean }) {
  const { feedback, track } = useSaveFeedback();
  const id = controlId(configKey ?? label);
  return (
    <SettingsRow
      label={label}
      hint={hint}
      htmlFor={id}
      rowKey={configKey}
      feedback={showFeedback ? <FeedbackLine feedback={feedback} /> : undefined}
    >
      <select
        id={id}
        value={value}
        disabled={disabled}
        onChange={(e) => void track(onChange(e.target.value, rowInfo(configKey, label)))}
        className="h-8 max-w-[18rem] rounded-sm border border-border bg-bg px-2 text-sm"
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </SettingsRow>
  );
}

export function NumberSettingRow({
  label,
  hint,
  configKey,
  value,
  onChange,
  disabled,
  min,
  max,
  step = 1,
  unit,
}: BaseProps<number> & { min: number; max: number; step?: number; unit?: string }) {
  const { feedback, track } = useSaveFeedback();
  const [pending, setPending] = useState<string | null>(null);
  const [validation, setValidation] = useState<string | null>(null);
  const pendingRef = useRef<string | null>(null);
  pendingRef.current = pending;
  const id = controlId(configKey ?? label);

  const commit = () => {
    if (pending === null) return;
    const checked = validateNumberText(pending, { min, max, step, unit });
    if (!checked.ok) {
      setValidation(checked.message);
      return;
    }
    setValidation(null);
    if (checked.value === value) {
      setPending(null);
      return;
    }
    const typed = pending;
    void track(onChange(checked.value, rowInfo(configKey, label))).then((ok) => {
      if (ok && pendingRef.current === typed) setPending(null);
    });
  };

  return (
    <SettingsRow
      label={label}
      htmlFor={id}
      rowKey={configKey}
      hint={
        <>
          {hint}
          {hint ? ' ' : null}
          <span className="text-muted">{rangeText(min, max, unit)}</span>
        </>
      }
      feedback={<FeedbackLine feedback={feedback} validation={validation} />}
    >
      <input
        id={id}
        type="text"
        inputMode="decimal"
        value={pending ?? String(value ?? '')}
        disabled={disabled}
        aria-invalid={validation !== null}
        data-step={step}
        onChange={(e) => {
          setPending(e.target.value);
        }}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape' && pending !== null) {
            e.preventDefault();
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            setPending(null);
            setValidation(null);
          } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            const base = Number((pending ?? String(value)).replace(',', '.'));
            const next = (Number.isFinite(base) ? base : value) + (e.key === 'ArrowUp' ? step : -step);
            setPending(String(Math.min(max, Math.max(min, next))));
          }
        }}
        className={cx(
          'h-8 w-24 rounded-sm border bg-bg px-2 text-right font-mono text-sm',
          validation ? 'border-error' : 'border-border',
        )}
      />
      {unit && <span className="text-xs text-muted">{unit}</span>}
    </SettingsRow>
  );
}
