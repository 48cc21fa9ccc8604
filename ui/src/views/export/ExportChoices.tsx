// The two choices of the export dialog: which report, and in which file format.
import { tr } from '../../shell/i18n';
import { useExportStore } from './exportStore';
import { FORMAT_DESCRIPTIONS, FORMAT_LABELS } from './model';
import { EXPORT_KINDS, KIND_DESCRIPTIONS, KIND_LABELS } from './reports';
import { cx } from '../../widgets/cx';
import type { ExportFormat, ExportKind } from '../../shell/wire.gen';

function Choice({
  selected,
  disabled,
  title,
  onSelect,
  children,
}: {
  selected: boolean;
  disabled: boolean;
  title?: string;
  onSelect: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      disabled={disabled}
      title={title}
      onClick={onSelect}
      className={cx(
        'rounded-sm border px-3 py-2 text-left text-sm disabled:cursor-not-allowed disabled:opacity-60',
        selected ? 'border-primary bg-primary/5' : 'border-border hover:bg-surface-elevated',
      )}
    >
      {children}
    </button>
  );
}

export function ReportChoice({ kind: selectedKind, busy }: { kind: ExportKind; busy: boolean }) {
  const store = useExportStore.getState();
  const kindLabels = KIND_LABELS();
  const kindDescriptions = KIND_DESCRIPTIONS();
  return (
    <section className="mb-4">
      <h3 className="mb-2 text-xs font-semibold uppercase text-text-secondary">{tr('Bericht', 'Report')}</h3>
      <div role="radiogroup" aria-label={tr('Bericht', 'Report')} className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        {EXPORT_KINDS.map((kind) => (
          <Choice key={kind} selected={selectedKind === kind} disabled={busy} onSelect={() => store.setKind(kind)}>
            <span className="block font-medium">{kindLabels[kind]}</span>
            <span className="block text-xs text-text-secondary">{kindDescriptions[kind]}</span>
          </Choice>
        ))}
      </div>
    </section>
  );
}

export function FormatChoice({
  formats,
  format: selectedFormat,
  busy,
}: {
  formats: ExportFormat[];
  format: ExportFormat;
  busy: boolean;
}) {
  const store = useExportStore.getState();
  const formatLabels = FORMAT_LABELS();
  const formatDescriptions = FORMAT_DESCRIPTIONS();
  return (
    <section className="mb-4">
      <h3 className="mb-2 text-xs font-semibold uppercase text-text-secondary">Format</h3>
      <div role="radiogroup" aria-label="Format" className="flex flex-wrap gap-2">
        {formats.map((format) => (
          <Choice
            key={format}
            selected={selectedFormat === format}
            disabled={busy}
            title={formatDescriptions[format]}
            onSelect={() => store.setFormat(format)}
          >
            {formatLabels[format]}
          </Choice>
        ))}
      </div>
      <p className="mt-1 text-xs text-text-secondary">{formatDescriptions[selectedFormat]}</p>
    </section>
  );
}
