// The configuration cards: General, Monitoring, Traffic, Profiles, System snapshot,
// Advanced and About.
import { useState } from 'react';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { fileManagerName, isMac, platformName } from '../../shell/platform';
import { CONFIG_LIMITS, LANGUAGE_LABELS, THEME_LABELS } from '../../shell/config';
import type { AppConfig, Profile, TrafficTier } from '../../shell/wire.gen';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import type { ThemeSetting } from '../../shell/theme';
import { Button, Card } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { activeTierLine, configValue, logLevelChoices, shortTierLabel, withConfigValue } from './logic';
import { SettingsSection } from '../../widgets/SettingsSection';
import { NumberSettingRow, SelectSettingRow, SettingsRow, ToggleSettingRow, type RowInfo } from './rows';

/** Writes one key through the configuration store; the row tracks the answer. */
export function saveKey(key: string) {
  return (value: unknown, row: RowInfo) => useConfigStore.getState().update(withConfigValue(key, value), row);
}

function useConfig(): AppConfig | null {
  return useConfigStore((s) => s.config);
}

export function GeneralSection() {
  const config = useConfig();
  const themeSetting = useAppStore((s) => s.themeSetting);
  const setTheme = useAppStore((s) => s.setTheme);
  if (config === null) return null;
  const themes = THEME_LABELS();
  const languages = LANGUAGE_LABELS();
  return (
    <SettingsSection id="settings-general" title={tr('Allgemein', 'General')}>
      <Card title={tr('Allgemein', 'General')}>
        <SelectSettingRow
          label={tr('Design', 'Theme')}
          hint={tr(
            'Die Wahl gilt sofort und bleibt über Neustarts erhalten. „Wie das System“ folgt der Einstellung des Betriebssystems, auch wenn sie sich später ändert.',
            'The choice applies immediately and persists across restarts. “Same as system” follows the operating system setting, even if it changes later.',
          )}
          configKey="general.theme"
          value={themeSetting}
          showFeedback={false}
          options={(['dark', 'light', 'system'] as const).map((v) => ({ value: v, label: themes[v] }))}
          onChange={(v) => setTheme(v as ThemeSetting)}
        />
        <SelectSettingRow
          label={tr('Sprache', 'Language')}
          hint={tr(
            '„Wie das System“ nimmt Deutsch auf einem deutschen System, sonst Englisch. Nach dem Wechsel lädt die Oberfläche einmal neu.',
            '“Same as system” uses German on a German system and English otherwise. The interface reloads once after the change.',
          )}
          configKey="general.language"
          value={String(configValue(config, 'general.language') ?? 'system')}
          options={(['system', 'de', 'en'] as const).map((v) => ({ value: v, label: languages[v] }))}
          onChange={async (v, row) => {
            const answer = await useConfigStore.getState().update(withConfigValue('general.language', v), row);
            if (answer.ok) window.location.reload();
            return answer;
          }}
        />
        <p className="mt-3 text-xs text-muted">
          {tr(
            'Kalvera sendet keine Nutzungs- oder Gerätedaten. Es gibt keinen Schalter dafür, weil es keinen Sendepfad gibt — alle Daten bleiben auf diesem Rechner.',
            'Kalvera sends no usage or device data. There is no switch for it because there is no send path — all data stays on this computer.',
          )}
        </p>
      </Card>
    </SettingsSection>
  );
}

export function MonitoringSection() {
  const config = useConfig();
  if (config === null) return null;
  return (
    <SettingsSection id="settings-monitoring" title={tr('Überwachung', 'Monitoring')}>
      <Card title={tr('Überwachung', 'Monitoring')}>
        <NumberSettingRow
          label={tr('Entprellung der Ereignisse', 'Event debouncing')}
          hint={tr(
            'Ein Gerät, das mehrfach meldet, erzeugt innerhalb dieser Zeit ein Ereignis.',
            'A device that reports repeatedly produces a single event within this time.',
          )}
          configKey="monitoring.event_debounce_ms"
          value={Number(configValue(config, 'monitoring.event_debounce_ms'))}
          min={CONFIG_LIMITS.eventDebounceMs.min}
          max={CONFIG_LIMITS.eventDebounceMs.max}
          step={50}
          unit="ms"
          onChange={saveKey('monitoring.event_debounce_ms')}
        />
        <NumberSettingRow
          label={tr('Abtastung der Energiewerte', 'Power sampling')}
          hint={tr(
            'Gilt, solange die Energie-Ansicht offen ist; im Hintergrund wird seltener gefragt.',
            'Applies while the Power view is open; in the background it is polled less often.',
          )}
          configKey="power.poll_interval_s"
          value={Number(configValue(config, 'power.poll_interval_s'))}
          min={CONFIG_LIMITS.powerPollIntervalS.min}
          max={CONFIG_LIMITS.powerPollIntervalS.max}
          unit="s"
          onChange={saveKey('power.poll_interval_s')}
        />
        <ToggleSettingRow
          label={tr('Energie-Warnungen', 'Power warnings')}
          hint={tr(
            'Ein: Kalvera warnt, wenn ein Hub 90 % seines Budgets erreicht (still erst wieder unter 85 %), wenn die Ladeleistung des Akkus binnen 30 Sekunden um 40 % einbricht oder das System das Netzteil als unzureichend meldet, und Benachrichtigungen mit dem Auslöser „Energie-Warnung“ kommen an. Aus: Diese Warnungen entfallen. Befunde zu Überstrom und Strommangel, die das System selbst meldet, bleiben in der Diagnose.',
            'On: Kalvera warns when a hub reaches 90 % of its budget (quiet again only below 85 %), when the battery charge power drops by 40 % within 30 seconds, or when the system reports the power adapter as inadequate, and notifications with the trigger “Power warning” are delivered. Off: these warnings are dropped. Findings about overcurrent and insufficient power that the system reports itself remain in diagnostics.',
          )}
          configKey="power.alerts_enabled"
          value={configValue(config, 'power.alerts_enabled') === true}
          onChange={saveKey('power.alerts_enabled')}
        />
      </Card>
    </SettingsSection>
  );
}

export function TrafficSection() {
  const config = useConfig();
  if (config === null) return null;
  const line = activeTierLine(config);
  return (
    <SettingsSection id="settings-traffic" title={tr('Datenverkehr', 'Traffic')}>
      <Card title={tr('Datenverkehr', 'Traffic')}>
        <p className="mb-3 text-sm" data-active-tier>
          {tr('Gerade aktiv:', 'Currently active:')} <strong>{line.label}</strong>
          {line.rest && ` ${line.rest}`}
        </p>
        <ToggleSettingRow
          label={tr('Stufe A: Klassen-Proxies', 'Tier A: class proxies')}
          hint={tr(
            `Byte-Zähler, die ${platformName()} ohne Administratorrechte hergibt. Kostet rund ein Prozent Prozessorlast.`,
            `Byte counters that ${platformName()} provides without administrator rights. Costs about one percent CPU load.`,
          )}
          configKey="traffic.tier_a_enabled"
          value={configValue(config, 'traffic.tier_a_enabled') === true}
          onChange={saveKey('traffic.tier_a_enabled')}
        />
        <NumberSettingRow
          label={tr('Abtastung der Stufe A', 'Tier A sampling')}
          hint={tr(
            'Wie oft die Zähler gelesen werden. Über 1 s werden die Bytes eines Takts gleichmäßig auf seine Sekunden verteilt und als „Geschätzt“ gekennzeichnet; die Summen bleiben genau.',
            'How often the counters are read. Above 1 s, the bytes of one interval are spread evenly over its seconds and marked “Estimated”; totals stay exact.',
          )}
          configKey="traffic.proxy_poll_interval_s"
          value={Number(configValue(config, 'traffic.proxy_poll_interval_s'))}
          min={CONFIG_LIMITS.proxyPollIntervalS.min}
          max={CONFIG_LIMITS.proxyPollIntervalS.max}
          unit="s"
          onChange={saveKey('traffic.proxy_poll_interval_s')}
        />
        <ToggleSettingRow
          label={tr('Datenverkehr im Hintergrund aufzeichnen', 'Record traffic in the background')}
          hint={tr(
            'Ein: Stufe A misst auch, während die Ansicht Datenverkehr geschlossen ist, und speichert die Werte für den Verlauf. Aus: Gemessen und gespeichert wird nur, solange die Ansicht offen ist.',
            'On: Tier A also measures while the Traffic view is closed and stores the values for the history. Off: measuring and storing happen only while the view is open.',
          )}
          configKey="traffic.background_capture"
          value={configValue(config, 'traffic.background_capture') === true}
          onChange={saveKey('traffic.background_capture')}
        />
        <ToggleSettingRow
          label={tr('Verlauf aufzeichnen', 'Record history')}
          hint={tr(
            'Speichert die Sekundenwerte für den Verlauf. Aus heißt: Die Live-Ansicht läuft weiter, gespeichert wird nichts. Schon Gespeichertes bleibt bis zum Ablauf seiner Aufbewahrungsfrist.',
            'Stores the per-second values for the history. Off means: the live view keeps running, nothing is stored. Values already stored remain until their retention period ends.',
          )}
          configKey="traffic.persist_samples"
          value={configValue(config, 'traffic.persist_samples') === true}
          onChange={saveKey('traffic.persist_samples')}
        />
        {isMac && (
          <p className="mt-3 text-xs text-muted">
            {tr('Die Stufen B und C der Erfassung gibt es unter macOS nicht.', 'Capture tiers B and C do not exist on macOS.')}
          </p>
        )}
      </Card>
    </SettingsSection>
  );
}

const TIERS: TrafficTier[] = ['off', 'a', 'b', 'c'];

/** Changes one field of one profile, through `update` without row information. */
function saveProfile<F extends keyof Profile>(index: number, field: F, value: Profile[F]) {
  void useConfigStore.getState().update((c) => {
    const profile = c.profiles.list[index];
    if (profile) profile[field] = value;
    return c;
  });
}

export function ProfilesSection() {
  const config = useConfig();
  if (config === null) return null;
  const profiles = config.profiles.list;
  const active = config.profiles.active;
  return (
    <SettingsSection id="settings-profiles" title={tr('Profile', 'Profiles')}>
      <Card title={tr('Profile', 'Profiles')}>
        <p className="mb-3 text-xs text-text-secondary">
          {tr(
            'Ein Profil bündelt Erfassungsstufe, Energie-Abtastung und Benachrichtigungen. Es ist eine Obergrenze: Was darin steht, läuft nur, wenn die Zustimmung dazu vorliegt.',
            'A profile bundles capture tier, power sampling and notifications. It is an upper limit: what it lists runs only if the consent for it is given.',
          )}
        </p>
        <SelectSettingRow
          label={tr('Aktives Profil', 'Active profile')}
          hint={tr('Der Wechsel gilt sofort.', 'The change applies immediately.')}
          configKey="profiles.active"
          value={active}
          options={profiles.map((p) => ({ value: p.name, label: `${p.name} — ${shortTierLabel(p.traffic_tier)}` }))}
          onChange={saveKey('profiles.active')}
        />
        <div className="mt-3 grid gap-2 sm:grid-cols-2">
          {profiles.map((p, i) => (
            <div
              key={`${i}-${p.name}`}
              data-profile={p.name}
              className={`flex flex-col gap-2 rounded-sm border p-3 ${p.name === active ? 'border-primary' : 'border-border'}`}
            >
              <div className="text-sm font-medium">{p.name}</div>
              <select
                aria-label={tr(`Erfassungsstufe von ${p.name}`, `Capture tier of ${p.name}`)}
                title={tr(
                  'Obergrenze dieses Profils; höhere Stufen brauchen zusätzlich eine Zustimmung',
                  'Upper limit of this profile; higher tiers additionally need consent',
                )}
                value={p.traffic_tier}
                onChange={(e) => saveProfile(i, 'traffic_tier', TIERS.find((t) => t === e.target.value) ?? p.traffic_tier)}
                className="h-8 max-w-[18rem] rounded-sm border border-border bg-bg px-2 text-sm"
              >
                {TIERS.map((t) => (
                  <option key={t} value={t}>
                    {shortTierLabel(t)}
                  </option>
                ))}
              </select>
              <label
                className="flex items-center gap-2 text-xs"
                title={tr(
                  'Aus: In diesem Profil entsteht kein Energieverlauf, und Leistungseinbrüche werden nicht gemeldet. Die Energie-Ansicht zeigt weiter, was sie beim Öffnen liest.',
                  'Off: this profile records no power history and reports no power drops. The Power view still shows what it reads when opened.',
                )}
              >
                <input
                  type="checkbox"
                  className="accent-[var(--color-primary)]"
                  checked={p.power_polling === true}
                  onChange={(e) => saveProfile(i, 'power_polling', e.target.checked)}
                />
                {tr('Energiewerte abfragen', 'Poll power values')}
              </label>
              <label
                className="flex items-center gap-2 text-xs"
                title={tr(
                  'Gilt für dieses Profil; die Regeln selbst bleiben bestehen',
                  'Applies to this profile; the rules themselves are kept',
                )}
              >
                <input
                  type="checkbox"
                  className="accent-[var(--color-primary)]"
                  checked={p.notifications === true}
                  onChange={(e) => saveProfile(i, 'notifications', e.target.checked)}
                />
                {tr('Hinweise zeigen', 'Show notifications')}
              </label>
            </div>
          ))}
        </div>
      </Card>
    </SettingsSection>
  );
}

export function SnapshotSection() {
  return (
    <SettingsSection id="settings-snapshot" title={tr('System-Snapshot', 'System snapshot')}>
      <Card
        title={tr('System-Snapshot', 'System snapshot')}
        actions={<ExportButton kind="systemSnapshot" label={tr('Snapshot erzeugen', 'Create snapshot')} />}
      >
        <p className="text-sm">
          {tr(
            'Ein Dokument mit allem: Geräte, Topologie, Energie, Datenverkehr, Ereignisse und Befunde. Gedacht für eine Supportanfrage oder einen Fehlerbericht.',
            'One document with everything: devices, topology, power, traffic, events and findings. Intended for a support request or a bug report.',
          )}
        </p>
        <p className="mt-2 text-xs text-muted">
          {tr(
            'Seriennummern sind dabei standardmäßig maskiert — es bleiben die letzten vier Zeichen. Jede Zahl im Bericht trägt ihre Herkunft; was nicht ermittelbar war, steht als Gedankenstrich und nie als Null.',
            'Serial numbers are masked by default — only the last four characters remain. Every number in the report carries its origin; anything that could not be determined appears as a dash, never as zero.',
          )}
        </p>
      </Card>
    </SettingsSection>
  );
}

/** "Open folder": the store's openFolder, its rejection shown in the row. */
export function OpenFolderButton({ title, onError }: { title: string; onError: (text: string | null) => void }) {
  const openFolder = useConfigStore((s) => s.openFolder);
  return (
    <Button
      size="sm"
      title={title}
      onClick={async () => {
        onError(null);
        onError(await openFolder());
      }}
    >
      {tr('Ordner öffnen', 'Open folder')}
    </Button>
  );
}

export function AdvancedSection() {
  const config = useConfig();
  const [folderError, setFolderError] = useState<string | null>(null);
  if (config === null) return null;
  const levels = logLevelChoices(configValue(config, 'logging.level'));
  return (
    <SettingsSection id="settings-advanced" title={tr('Erweitert', 'Advanced')}>
      <Card title={tr('Erweitert', 'Advanced')}>
        <SelectSettingRow
          label={tr('Protokollniveau', 'Log level')}
          hint={tr(
            'Wie ausführlich Kalvera in die Protokolldatei schreibt. Für einen Fehlerbericht „Ausführlich“ wählen. Wirkt nach dem nächsten Start.',
            'How much detail Kalvera writes to the log file. Choose “Verbose” for a bug report. Takes effect after the next start.',
          )}
          configKey="logging.level"
          value={levels.value}
          options={levels.options}
          onChange={saveKey('logging.level')}
        />
        <NumberSettingRow
          label={tr('Protokolldateien behalten', 'Log files to keep')}
          hint={tr(
            'Eine Datei je Tag (Tageswechsel nach UTC); ältere werden entfernt.',
            'One file per day (day changes at UTC midnight); older files are removed.',
          )}
          configKey="logging.max_log_files"
          value={Number(configValue(config, 'logging.max_log_files'))}
          min={CONFIG_LIMITS.maxLogFiles.min}
          max={CONFIG_LIMITS.maxLogFiles.max}
          unit={tr('Dateien', 'files')}
          onChange={saveKey('logging.max_log_files')}
        />
        <ToggleSettingRow
          label={tr('Seriennummern in Exporten maskieren', 'Mask serial numbers in exports')}
          hint={tr(
            'Ein: Jeder Export — von Hand wie nach Zeitplan — maskiert Seriennummern und Instance-IDs, gleich was im Export-Dialog gewählt ist. Aus: Der Export-Dialog entscheidet je Export; der System-Snapshot maskiert ohnehin immer.',
            'On: every export — manual or scheduled — masks serial numbers and instance IDs, whatever is chosen in the export dialog. Off: the export dialog decides per export; the system snapshot always masks.',
          )}
          configKey="privacy.mask_serials"
          value={configValue(config, 'privacy.mask_serials') === true}
          onChange={saveKey('privacy.mask_serials')}
        />
        <SelectSettingRow
          label={tr('CSV-Trennzeichen', 'CSV delimiter')}
          hint={tr(
            'Vorgabe für den Export-Dialog und für geplante Exporte. Excel erwartet das Listentrennzeichen des Systems: In deutscher Einstellung das Semikolon, in englischer das Komma.',
            'Default for the export dialog and for scheduled exports. Excel expects the system list separator: semicolon with German settings, comma with English settings.',
          )}
          configKey="export.csv_delimiter"
          value={String(configValue(config, 'export.csv_delimiter') ?? 'auto')}
          options={[
            { value: 'auto', label: tr('Automatisch (nach Sprache)', 'Automatic (by language)') },
            { value: ';', label: tr('Semikolon ; (Dezimalkomma)', 'Semicolon ; (decimal comma)') },
            { value: ',', label: tr('Komma , (Dezimalpunkt)', 'Comma , (decimal point)') },
          ]}
          onChange={saveKey('export.csv_delimiter')}
        />
        <SettingsRow
          label={tr('Protokolle und Konfiguration', 'Logs and configuration')}
          hint={tr(
            'Für eine Supportanfrage: Der Ordner enthält config.toml und die Protokolldateien.',
            'For a support request: the folder contains config.toml and the log files.',
          )}
          error={folderError}
        >
          <OpenFolderButton
            title={tr(
              `Zeigt config.toml und die Protokolldateien im ${fileManagerName()}`,
              `Shows config.toml and the log files in ${fileManagerName()}`,
            )}
            onError={setFolderError}
          />
        </SettingsRow>
      </Card>
    </SettingsSection>
  );
}

export function AboutSection() {
  const appInfo = useAppStore((s) => s.appInfo);
  const [licenceError, setLicenceError] = useState<string | null>(null);
  const source =
    appInfo === null
      ? '—'
      : appInfo.mockBackend
        ? `${tr('Simuliertes Backend', 'Simulated backend')}${appInfo.fixture ? ` (Fixture ${appInfo.fixture})` : ''}`
        : tr(`${platformName()}-Backend`, `${platformName()} backend`);
  return (
    <SettingsSection id="settings-about" title={tr('Programm', 'About')}>
      <Card title={tr('Programm', 'About')}>
        <dl className="grid grid-cols-[max-content_1fr] gap-x-6 gap-y-2 text-sm">
          <dt className="text-text-secondary">Version</dt>
          <dd className="font-mono" data-about="version">
            {appInfo?.version ?? '—'}
          </dd>
          <dt className="text-text-secondary">{tr('Vertriebskanal', 'Distribution channel')}</dt>
          <dd className="font-mono">{appInfo?.channel ?? '—'}</dd>
          <dt className="text-text-secondary">{tr('Datenquelle', 'Data source')}</dt>
          <dd data-about="source">{source}</dd>
          <dt className="text-text-secondary">{tr('Drittanbieter', 'Third party')}</dt>
          <dd>
            <button
              type="button"
              className="text-primary underline"
              title={tr(
                'Öffnet das Verzeichnis aller eingebundenen Open-Source-Komponenten mit Fassung, Lizenz und Lizenztext',
                'Opens the list of all bundled open-source components with version, license and license text',
              )}
              onClick={async () => {
                setLicenceError(null);
                try {
                  await call('open_third_party_licenses');
                } catch (reason) {
                  setLicenceError(errorText(reason));
                }
              }}
            >
              {tr('Lizenzen der eingebundenen Komponenten', 'Licences of bundled components')}
            </button>
          </dd>
        </dl>
        {licenceError && (
          <p role="alert" className="mt-2 text-xs text-error">
            {licenceError}
          </p>
        )}
      </Card>
    </SettingsSection>
  );
}
