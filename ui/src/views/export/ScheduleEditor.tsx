// The settings' section of planned exports: the list of schedules and adding one.
import { useEffect, useState } from 'react';
import { Plus } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { Button, Card } from '../../widgets/widgets';
import { SettingsSection } from '../../widgets/SettingsSection';
import { canBrowse } from './ExportTarget';
import { useExportStore } from './exportStore';
import { newSchedule } from './model';
import { ScheduleRow } from './ScheduleRow';

export function SchedulesSection() {
  const loaded = useExportStore((s) => s.loaded);
  const schedules = useExportStore((s) => s.schedules);
  const runs = useExportStore((s) => s.runs);
  const error = useExportStore((s) => s.error);
  const store = useExportStore.getState();

  useEffect(() => {
    if (!useExportStore.getState().loaded) void useExportStore.getState().load();
  }, []);

  // Over the loopback bridge there is no folder dialog: the folder is typed and the backend checks it.
  const typed = !canBrowse();
  const [newFolder, setNewFolder] = useState('');
  const add = async () => {
    const folder =
      typed && newFolder.trim() !== ''
        ? { targetDir: newFolder.trim(), targetBookmark: null }
        : await store.pickScheduleFolder(null);
    if (!folder) return;
    void store.saveSchedules([...useExportStore.getState().schedules, newSchedule(Date.now(), folder)]);
  };

  return (
    <SettingsSection id="settings-schedules" title={tr('Geplante Exporte', 'Scheduled exports')}>
      <Card title={tr('Geplante Exporte', 'Scheduled exports')}>
        <div data-schedule-editor="" className="space-y-3 text-sm">
          <p className="text-xs text-text-secondary">
            {tr(
              'Pläne laufen, solange Kalvera läuft — im Fenster oder in der Menüleiste.',
              'Schedules run while Kalvera is running — in the window or in the menu bar.',
            )}{' '}
            {tr(
              'Kalvera richtet dafür nichts im System ein und startet sich nicht selbst.',
              'Kalvera does not set anything up in the system for this and does not start itself.',
            )}
          </p>
          {error && (
            <p role="alert" className="text-error">
              {error}
            </p>
          )}
          {loaded && schedules.length === 0 ? (
            <p className="text-text-secondary">{tr('Noch kein Plan eingerichtet.', 'No schedule set up yet.')}</p>
          ) : (
            <ul className="divide-y divide-border">
              {schedules.map((s) => (
                <ScheduleRow key={s.id} schedule={s} run={runs.find((r) => r.id === s.id)} typed={typed} />
              ))}
            </ul>
          )}
          <div className="flex flex-wrap items-center gap-2 border-t border-border pt-3">
            {typed && (
              <input
                type="text"
                aria-label={tr('Zielordner für den neuen Plan', 'Target folder for the new schedule')}
                placeholder={tr('Zielordner', 'Target folder')}
                value={newFolder}
                spellCheck={false}
                onChange={(e) => setNewFolder(e.target.value)}
                className="min-w-0 flex-1 rounded-sm border border-border bg-bg px-2 py-0.5 font-mono text-xs"
              />
            )}
            <Button
              size="sm"
              title={tr(
                'Fragt zuerst nach dem Zielordner; Bericht und Rhythmus sind danach einstellbar',
                'Asks for the target folder first; report and interval can be set afterwards',
              )}
              onClick={() => void add().then(() => setNewFolder(''))}
            >
              <Plus size={12} aria-hidden="true" />
              {tr('Plan anlegen', 'Add schedule')}
            </Button>
          </div>
        </div>
      </Card>
    </SettingsSection>
  );
}
