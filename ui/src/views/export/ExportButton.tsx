import { Download } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { Button } from '../../widgets/widgets';
import { useExportStore } from './exportStore';
import { KIND_DESCRIPTIONS, type ReportKind } from './reports';

/** The button in a view's header that opens the export dialog on the view's report. */
export function ExportButton({ kind, deviceId, label }: { kind: ReportKind; deviceId?: string; label?: string }) {
  const openDialog = useExportStore((s) => s.openDialog);
  return (
    <Button size="sm" title={KIND_DESCRIPTIONS()[kind]} onClick={() => openDialog(kind, deviceId ?? null)}>
      <Download size={14} aria-hidden="true" />
      {label ?? tr('Exportieren', 'Export')}
    </Button>
  );
}
