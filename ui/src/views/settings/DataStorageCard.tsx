// The data storage card: retention rows, database figures and limits, the
// location, and deleting all collected data after a confirmation.
import { useCallback, useEffect, useRef, useState } from 'react';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { fileManagerName } from '../../shell/platform';
import { CONFIG_LIMITS } from '../../shell/config';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { Card } from '../../widgets/widgets';
import { configValue, storageFigure, storageHint } from './logic';
import { SettingsSection } from '../../widgets/SettingsSection';
import { NumberSettingRow, SettingsRow } from './rows';
import { OpenFolderButton, saveKey } from './sections';
import { WipeDataZone } from './WipeDataZone';
import type { StorageInfo } from '../../shell/wire.gen';

const RETENTION_ROWS: Array<[string, [string, string], [string, string]]> = [
  [
    'connection_events_days',
    ['Verbindungsereignisse', 'Connection events'],
    ['An- und Abstecken je Gerät — die Grundlage der Chronik.', 'Plugging and unplugging per device — the basis of the history.'],
  ],
  [
    'event_log_days',
    ['Ereignisprotokoll', 'Event log'],
    ['Meldungen des Programms: Fehlschläge, Aktionen, Hinweise.', 'Messages from the program: failures, actions, notices.'],
  ],
  [
    'traffic_samples_days',
    ['Verkehr, Rohdaten', 'Traffic, raw data'],
    ['Ein Messwert je Sekunde und Gerät. Dicht und kurzlebig.', 'One sample per second and device. Dense and short-lived.'],
  ],
  [
    'traffic_rollup_1m_days',
    ['Verkehr, Minutenwerte', 'Traffic, per-minute values'],
    ['Verdichtet aus den Rohdaten.', 'Aggregated from the raw data.'],
  ],
  [
    'traffic_rollup_1h_days',
    ['Verkehr, Stundenwerte', 'Traffic, per-hour values'],
    ['Die Langzeitsicht; hier liegt der Verlauf über Monate.', 'The long-term view; this holds the history over months.'],
  ],
  [
    'power_samples_days',
    ['Energie, Rohdaten', 'Power, raw data'],
    ['Systemwerte und D-States im Abtasttakt.', 'System values and D-states at the sampling rate.'],
  ],
  [
    'power_rollup_1m_days',
    ['Energie, Minutenwerte', 'Power, per-minute values'],
    ['Verdichtet aus den Rohdaten.', 'Aggregated from the raw data.'],
  ],
  [
    'power_rollup_1h_days',
    ['Energie, Stundenwerte', 'Power, per-hour values'],
    ['Die Langzeitsicht der Energiedaten.', 'The long-term view of the power data.'],
  ],
  [
    'resolved_findings_days',
    ['Erledigte Befunde', 'Resolved findings'],
    [
      'Offene Befunde bleiben immer; erledigte verschwinden nach dieser Zeit.',
      'Open findings are always kept; resolved ones disappear after this time.',
    ],
  ],
];

export function DataStorageSection() {
  const config = useConfigStore((s) => s.config);
  const path = useConfigStore((s) => s.path);
  const mock = useAppStore((s) => s.appInfo?.mockBackend === true);
  const [info, setInfo] = useState<StorageInfo | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);
  const mounted = useRef(true);
  const present = config !== null;

  const read = useCallback(async () => {
    try {
      const answer = await call('get_storage_info');
      if (!mounted.current) return;
      setInfo(answer);
      setReadError(null);
    } catch (reason) {
      if (mounted.current) setReadError(errorText(reason));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (present) void read();
    return () => {
      mounted.current = false;
    };
  }, [present, read]);

  if (config === null) return null;

  const days = tr('Tage', 'days');
  return (
    <SettingsSection id="settings-data" title={tr('Datenhaltung', 'Data storage')}>
      <Card title={tr('Datenhaltung', 'Data storage')}>
        <p className="mb-3 text-xs text-text-secondary">
          {tr(
            'Alle Daten liegen in einer SQLite-Datei auf diesem Rechner. Eine Frist von 0 Tagen heißt ',
            'All data is stored in a single SQLite file on this computer. A retention of 0 days means ',
          )}
          <strong>{tr('unbegrenzt', 'unlimited')}</strong>
          {tr(' — nicht „nichts behalten“.', ' — not “keep nothing”.')}
        </p>
        {info !== null && info.available && info.note !== null && (
          <div role="alert" className="mb-3 rounded-sm border border-warning p-3 text-sm text-text-primary">
            {info.note}
          </div>
        )}
        {RETENTION_ROWS.map(([key, label, hint]) => (
          <NumberSettingRow
            key={key}
            label={tr(...label)}
            hint={tr(...hint)}
            configKey={`retention.${key}`}
            value={Number(configValue(config, `retention.${key}`))}
            min={0}
            max={3650}
            unit={days}
            onChange={saveKey(`retention.${key}`)}
          />
        ))}
        <SettingsRow label={tr('Belegter Platz', 'Space used')} hint={storageHint(info, readError)} rowKey="storage.size">
          <span className="font-mono text-sm" data-storage-figure>
            {storageFigure(info)}
          </span>
        </SettingsRow>
        <NumberSettingRow
          label={tr('Obergrenze der Datenbank', 'Database size limit')}
          hint={tr(
            'Wird sie überschritten, verkürzt die Wartung die Frist der Rohdaten schrittweise auf 7, 3 und 1 Tag — nie die der verdichteten Werte. Jede Verkürzung steht im Ereignisprotokoll.',
            'If exceeded, maintenance shortens the retention of raw data step by step to 7, 3 and 1 day — never that of the aggregated values. Every reduction is recorded in the event log.',
          )}
          configKey="database.max_db_size_mb"
          value={Number(configValue(config, 'database.max_db_size_mb'))}
          min={CONFIG_LIMITS.maxDbSizeMb.min}
          max={CONFIG_LIMITS.maxDbSizeMb.max}
          step={50}
          unit="MiB"
          onChange={saveKey('database.max_db_size_mb')}
        />
        <NumberSettingRow
          label={tr('Integritätsprüfung', 'Integrity check')}
          hint={tr(
            'Wie oft die Datenbank beim Start im Hintergrund auf beschädigte Seiten geprüft wird. Ein Befund erscheint oben in diesem Abschnitt.',
            'How often the database is checked for damaged pages in the background at startup. A finding appears at the top of this section.',
          )}
          configKey="database.integrity_check_interval_days"
          value={Number(configValue(config, 'database.integrity_check_interval_days'))}
          min={CONFIG_LIMITS.integrityIntervalDays.min}
          max={CONFIG_LIMITS.integrityIntervalDays.max}
          unit={days}
          onChange={saveKey('database.integrity_check_interval_days')}
        />
        <SettingsRow
          label={tr('Ablageort', 'Location')}
          rowKey="storage.location"
          error={folderError}
          hint={
            <>
              {tr('Konfiguration und Datenbank liegen in', 'Configuration and database are located in')}{' '}
              {path === '' ? tr('Ihrem Benutzerprofil', 'your user profile') : <span className="font-mono">{path}</span>}
              {mock
                ? tr(
                    ' — in diesem Lauf arbeitet Kalvera mit simulierten Daten.',
                    ' — in this run Kalvera is working with simulated data.',
                  )
                : '.'}
            </>
          }
        >
          <OpenFolderButton
            title={tr(`Zeigt die Datenbank im ${fileManagerName()}`, `Shows the database in ${fileManagerName()}`)}
            onError={setFolderError}
          />
        </SettingsRow>
        <WipeDataZone onWiped={() => void read()} />
      </Card>
    </SettingsSection>
  );
}
