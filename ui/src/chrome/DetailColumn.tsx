import { lazy, Suspense } from 'react';
import { tr } from '../shell/i18n';
import { useAppStore } from '../stores/appStore';
import { Skeleton, ViewErrorBoundary } from '../widgets/widgets';

// The detail pane's code is loaded when a device is first selected.
const DeviceDetailPane = lazy(() =>
  import('../views/devices/details/DeviceDetailPane').then((m) => ({ default: m.DeviceDetailPane })),
);

export function DetailColumn() {
  const selected = useAppStore((s) => s.selectedDeviceId);
  const hasSnapshot = useAppStore((s) => s.snapshot !== null);
  if (selected === null || !hasSnapshot) return null;
  return (
    <aside
      aria-label={tr('Gerätedetails', 'Device details')}
      className="flex w-[460px] shrink-0 flex-col overflow-hidden border-l border-border bg-surface"
    >
      <ViewErrorBoundary
        resetKey={selected}
        title={tr('Die Gerätedetails konnten nicht angezeigt werden', 'The device details could not be displayed')}
      >
        <Suspense fallback={<Skeleton className="m-4 h-24" rows={3} />}>
          <DeviceDetailPane deviceId={selected} />
        </Suspense>
      </ViewErrorBoundary>
    </aside>
  );
}
