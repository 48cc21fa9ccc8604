import { X } from 'lucide-react';
import { tr } from '../shell/i18n';
import { findSelectedDevice } from '../shell/devices';
import { useAppStore } from '../stores/appStore';
import { deviceDisplayName, portText, vidPidText } from '../widgets/format';
import { EmptyState, IconButton, ViewErrorBoundary } from '../widgets/widgets';

function DetailPlaceholder({ deviceId }: { deviceId: string }) {
  const snapshot = useAppStore((s) => s.snapshot);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const row = findSelectedDevice(snapshot, deviceId);
  return (
    <div className="flex h-full flex-col gap-3 p-4">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="text-base font-semibold">{row ? deviceDisplayName(row.device) : deviceId}</h2>
          {row && (
            <p className="font-mono text-xs text-text-secondary">
              {vidPidText(row.device)} · {portText(row.portKey)}
            </p>
          )}
        </div>
        <IconButton label={tr('Details schließen', 'Close details')} onClick={() => selectDevice(null)}>
          <X size={16} />
        </IconButton>
      </div>
      <EmptyState title={tr('Die Gerätedetails sind noch im Aufbau', 'The device details are still being built')} />
    </div>
  );
}

export function DetailColumn() {
  const selected = useAppStore((s) => s.selectedDeviceId);
  if (selected === null) return null;
  return (
    <aside className="w-[460px] shrink-0 overflow-y-auto border-l border-border bg-surface">
      <ViewErrorBoundary
        resetKey={selected}
        title={tr('Die Gerätedetails konnten nicht angezeigt werden', 'The device details could not be displayed')}
      >
        <DetailPlaceholder deviceId={selected} />
      </ViewErrorBoundary>
    </aside>
  );
}
