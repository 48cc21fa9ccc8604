import { tr } from '../shell/i18n';
import { useAppStore } from '../stores/appStore';
import { DeviceDetailPane } from '../views/devices/details/DeviceDetailPane';
import { ViewErrorBoundary } from '../widgets/widgets';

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
        <DeviceDetailPane deviceId={selected} />
      </ViewErrorBoundary>
    </aside>
  );
}
