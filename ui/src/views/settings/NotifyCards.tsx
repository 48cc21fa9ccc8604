// The Notifications card (the rule editor), the Background card (close to the
// menu bar, login item, pause) and the Update card.
import { useEffect, useMemo } from 'react';
import { Download, Plus, RefreshCw, Send, Trash2 } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { platformName, trayLocationText } from '../../shell/platform';
import type { NotificationRule, NotifyChannel } from '../../shell/wire.gen';
import { flattenDevices } from '../../shell/devices';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { useUpdateStore } from '../../stores/updateStore';
import { deviceDisplayName } from '../../widgets/format';
import { Button, Card, IconButton } from '../../widgets/widgets';
import {
  CHANNEL_LABELS,
  configValue,
  isRuleComplete,
  newRule,
  ruleSummary,
  SEVERITIES,
  SEVERITY_WORDS,
  TRIGGER_DESCRIPTIONS,
  TRIGGER_LABELS,
  TRIGGER_ORDER,
  updateHint,
} from './logic';
import { useNotifyStore } from '../../stores/notifyStore';
import { SettingsSection } from '../../widgets/SettingsSection';
import { SettingsRow, ToggleSettingRow } from './rows';
import { saveKey } from './sections';

interface DeviceChoice {
  id: string;
  name: string;
}

function useDeviceChoices(): DeviceChoice[] {
  const snapshot = useAppStore((s) => s.snapshot);
  return useMemo(
    () => flattenDevices(snapshot).map((row) => ({ id: row.device.stableId, name: deviceDisplayName(row.device) })),
    [snapshot],
  );
}

function useNotifyLoad() {
  const load = useNotifyStore((s) => s.load);
  const loaded = useNotifyStore((s) => s.loaded);
  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);
}

const selectClass = 'h-7 max-w-[14rem] rounded-sm border border-border bg-bg px-1.5 text-xs';

function RuleItem({
  rule,
  devices,
  nameOf,
  onChange,
  onDelete,
}: {
  rule: NotificationRule;
  devices: DeviceChoice[];
  nameOf: (id: string) => string;
  onChange: (next: NotificationRule) => void;
  onDelete: () => void;
}) {
  const summary = ruleSummary(rule, nameOf);
  const t = rule.trigger;
  const channels = CHANNEL_LABELS();
  const severities = SEVERITY_WORDS();
  const checkboxId = `rule-enabled-${rule.id}`;
  return (
    <li className="border-b border-border py-2.5 last:border-b-0" data-rule={rule.id}>
      <div className="flex items-center gap-2">
        <input
          id={checkboxId}
          type="checkbox"
          checked={rule.enabled}
          className="accent-[var(--color-primary)]"
          title={tr('Regel stilllegen, ohne sie zu löschen', 'Disable the rule without deleting it')}
          onChange={(e) => onChange({ ...rule, enabled: e.target.checked })}
        />
        <label htmlFor={checkboxId} className="min-w-0 flex-1 truncate text-sm" data-rule-summary>
          {summary}
        </label>
        {!isRuleComplete(rule) && <span className="text-xs text-warning">{tr('unvollständig', 'incomplete')}</span>}
        <IconButton
          label={tr(`Regel ${summary} löschen`, `Delete rule ${summary}`)}
          hint={tr('Entfernt die Regel dauerhaft', 'Removes the rule permanently')}
          onClick={onDelete}
        >
          <Trash2 size={14} aria-hidden="true" />
        </IconButton>
      </div>
      <div className="mt-1.5 flex flex-wrap items-center gap-x-4 gap-y-1.5 pl-6 text-xs text-text-secondary">
        <label className="inline-flex items-center gap-1.5">
          {tr('Kanal', 'Channel')}
          <select
            className={selectClass}
            value={rule.channel}
            title={tr(
              `Sichtbarer Hinweis von ${platformName()} oder stiller Eintrag in die Chronik`,
              `Visible notification from ${platformName()} or a silent entry in the history`,
            )}
            onChange={(e) => onChange({ ...rule, channel: e.target.value as NotifyChannel })}
          >
            <option value="toast">{channels.toast}</option>
            <option value="logOnly">{channels.logOnly}</option>
          </select>
        </label>
        {t.kind === 'specificDeviceSeen' && (
          <label className="inline-flex items-center gap-1.5">
            {tr('Gerät', 'Device')}
            <select
              className={selectClass}
              value={t.deviceId}
              title={tr('Auf dieses eine Gerät wartet die Regel', 'The rule waits for this one device')}
              onChange={(e) => onChange({ ...rule, trigger: { kind: 'specificDeviceSeen', deviceId: e.target.value } })}
            >
              <option value="">{tr('— wählen —', '— select —')}</option>
              {devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
          </label>
        )}
        {t.kind === 'diagnosticFinding' && (
          <label className="inline-flex items-center gap-1.5">
            {tr('ab Schweregrad', 'from severity')}
            <select
              className={selectClass}
              aria-label={tr('Schweregrad', 'Severity')}
              title={tr('Schwächere Befunde lösen nicht aus', 'Weaker findings do not trigger')}
              value={t.minSeverity}
              onChange={(e) => onChange({ ...rule, trigger: { kind: 'diagnosticFinding', minSeverity: e.target.value } })}
            >
              {SEVERITIES.map((s) => (
                <option key={s} value={s}>
                  {severities[s]}
                </option>
              ))}
            </select>
          </label>
        )}
        {t.kind === 'trafficThreshold' && (
          <label className="inline-flex items-center gap-1.5">
            {tr('Schwelle (Byte/s)', 'Threshold (bytes/s)')}
            <input
              type="number"
              min={1}
              className="h-7 w-28 rounded-sm border border-border bg-bg px-1.5 text-right font-mono text-xs"
              aria-label={tr('Schwelle in Byte je Sekunde', 'Threshold in bytes per second')}
              title={tr('Gemessen am Durchsatz eines einzelnen Geräts', 'Measured against the throughput of a single device')}
              value={t.bytesPerS === 0 ? '' : t.bytesPerS}
              onChange={(e) => {
                const n = e.target.value === '' ? 0 : Number(e.target.value);
                onChange({ ...rule, trigger: { kind: 'trafficThreshold', bytesPerS: Number.isFinite(n) ? n : 0 } });
              }}
            />
          </label>
        )}
        {t.kind !== 'specificDeviceSeen' && (
          <label className="inline-flex items-center gap-1.5">
            {tr('nur Gerät', 'only device')}
            <select
              className={selectClass}
              aria-label={tr('Gerätefilter', 'Device filter')}
              title={tr('Schränkt die Regel auf ein einzelnes Gerät ein', 'Restricts the rule to a single device')}
              value={rule.deviceFilter?.deviceIds?.[0] ?? ''}
              onChange={(e) =>
                onChange({ ...rule, deviceFilter: e.target.value === '' ? null : { deviceIds: [e.target.value] } })
              }
            >
              <option value="">{tr('alle Geräte', 'all devices')}</option>
              {devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.name}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
    </li>
  );
}

function StoreLines() {
  const error = useNotifyStore((s) => s.error);
  const testResult = useNotifyStore((s) => s.testResult);
  return (
    <>
      {error && (
        <p role="alert" className="mb-2 text-xs text-error">
          {error}
        </p>
      )}
      {testResult && (
        <p role="status" className="mb-2 text-xs text-text-secondary">
          {testResult}
        </p>
      )}
    </>
  );
}

export function NotificationsSection() {
  useNotifyLoad();
  const rules = useNotifyStore((s) => s.rules);
  const saveRules = useNotifyStore((s) => s.saveRules);
  const sendTest = useNotifyStore((s) => s.sendTest);
  const devices = useDeviceChoices();
  const nameOf = (id: string) => devices.find((d) => d.id === id)?.name ?? id;
  const labels = TRIGGER_LABELS();
  const descriptions = TRIGGER_DESCRIPTIONS();
  const title = tr('Benachrichtigungen', 'Notifications');
  return (
    <SettingsSection id="settings-notifications" title={title}>
      <Card
        title={title}
        actions={
          <Button
            size="sm"
            title={tr(
              `Prüft einmalig, ob ${platformName()} Hinweise dieser Anwendung überhaupt durchlässt`,
              `Checks once whether ${platformName()} lets notifications from this application through at all`,
            )}
            onClick={() => void sendTest()}
          >
            <Send size={14} aria-hidden="true" />
            {tr('Probe-Benachrichtigung senden', 'Send test notification')}
          </Button>
        }
      >
        <StoreLines />
        {rules.length === 0 ? (
          <p className="text-sm text-text-secondary" data-rules-empty>
            {tr(
              'Noch keine Regel. Ohne Regel meldet Kalvera nichts — die Aufzeichnung läuft davon unabhängig weiter.',
              'No rules yet. Without a rule Kalvera reports nothing — recording continues independently.',
            )}
          </p>
        ) : (
          <ul>
            {rules.map((rule, i) => (
              <RuleItem
                key={rule.id}
                rule={rule}
                devices={devices}
                nameOf={nameOf}
                onChange={(next) => void saveRules(rules.map((r, j) => (j === i ? next : r)))}
                onDelete={() => void saveRules(rules.filter((_, j) => j !== i))}
              />
            ))}
          </ul>
        )}
        <div className="mt-3 flex flex-wrap items-center gap-2 border-t border-border pt-3">
          <span className="text-xs text-text-secondary">{tr('Regel anlegen:', 'Add rule:')}</span>
          {TRIGGER_ORDER.map((kind) => (
            <Button
              key={kind}
              size="sm"
              title={descriptions[kind]}
              data-add-rule={kind}
              onClick={() => {
                const current = useNotifyStore.getState().rules;
                void saveRules([...current, newRule(kind, current)]);
              }}
            >
              <Plus size={14} aria-hidden="true" />
              {labels[kind]}
            </Button>
          ))}
        </div>
        <p className="mt-3 text-xs text-muted">
          {tr(
            'Je Regel und Gerät bleibt es nach einer Meldung fünf Sekunden still. Ein Gerät mit Wackelkontakt löst damit einen Hinweis aus, nicht zwanzig.',
            'After a notification, each rule and device stays quiet for five seconds. A device with a loose contact therefore triggers one notice, not twenty.',
          )}
        </p>
      </Card>
    </SettingsSection>
  );
}

function CheckRow({
  id,
  label,
  description,
  checked,
  onChange,
}: {
  id: string;
  label: string;
  description: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <SettingsRow label={label} hint={description} htmlFor={id}>
      <input
        id={id}
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="h-4 w-4 accent-[var(--color-primary)]"
      />
    </SettingsRow>
  );
}

export function BackgroundSection() {
  useNotifyLoad();
  const error = useNotifyStore((s) => s.error);
  const closeToTray = useNotifyStore((s) => s.settings.closeToTray);
  const paused = useNotifyStore((s) => s.tray.paused);
  const autostart = useNotifyStore((s) => s.autostart);
  const trayAtLoad = useNotifyStore((s) => s.trayAtLoad);
  const setCloseToTray = useNotifyStore((s) => s.setCloseToTray);
  const setAutostartEnabled = useNotifyStore((s) => s.setAutostartEnabled);
  const togglePause = useNotifyStore((s) => s.togglePause);
  const channel = useAppStore((s) => s.appInfo?.channel);
  const title = tr('Hintergrundbetrieb', 'Background operation');
  return (
    <SettingsSection id="settings-background" title={title}>
      <Card title={title}>
        {error && (
          <p role="alert" className="mb-2 text-xs text-error">
            {error}
          </p>
        )}
        <CheckRow
          id="close-to-tray"
          label={tr(`Beim Schließen ${trayLocationText()} weiterlaufen`, `Keep running ${trayLocationText()} when closed`)}
          description={
            tr(
              'Das Fenster verschwindet, die Aufzeichnung läuft weiter. Aus heißt: Schließen beendet Kalvera.',
              'The window disappears, recording continues. Off means: closing quits Kalvera.',
            ) +
            (closeToTray && !trayAtLoad
              ? tr(
                  ' Das Symbol in der Menüleiste erscheint erst beim nächsten Start; bis dahin beendet Schließen Kalvera.',
                  ' The menu bar icon only appears at the next start; until then closing quits Kalvera.',
                )
              : '')
          }
          checked={closeToTray}
          onChange={(v) => void setCloseToTray(v)}
        />
        {channel !== 'store' && (
          <CheckRow
            id="autostart"
            label={tr(
              `Beim Anmelden starten (minimiert ${trayLocationText()})`,
              `Start at login (minimized ${trayLocationText()})`,
            )}
            description={tr(
              'Richtet einen Autostart-Eintrag ein; Kalvera startet ohne Fenster.',
              'Adds a startup entry; Kalvera starts without a window.',
            )}
            checked={autostart}
            onChange={(v) => void setAutostartEnabled(v)}
          />
        )}
        <SettingsRow
          label={tr('Überwachung', 'Monitoring')}
          hint={
            paused
              ? tr(
                  'Pausiert — es werden keine Ereignisse aufgezeichnet und keine Regeln geprüft.',
                  'Paused — no events are recorded and no rules are checked.',
                )
              : tr('Läuft. Eine Pause gilt auch für Benachrichtigungen.', 'Running. A pause also applies to notifications.')
          }
        >
          <Button
            size="sm"
            data-pause
            title={tr('Gilt für Aufzeichnung und Benachrichtigungen zugleich', 'Applies to recording and notifications alike')}
            onClick={() => void togglePause()}
          >
            {paused ? tr('Fortsetzen', 'Resume') : tr('Pausieren', 'Pause')}
          </Button>
        </SettingsRow>
      </Card>
    </SettingsSection>
  );
}

export function UpdateSection() {
  const answer = useUpdateStore((s) => s.answer);
  const busy = useUpdateStore((s) => s.busy);
  const error = useUpdateStore((s) => s.error);
  const withdrawn = useUpdateStore((s) => s.withdrawn);
  const check = useUpdateStore((s) => s.check);
  const checkOnce = useUpdateStore((s) => s.checkOnce);
  const install = useUpdateStore((s) => s.install);
  const config = useConfigStore((s) => s.config);
  useEffect(() => {
    if (useUpdateStore.getState().answer === null) void checkOnce();
  }, [checkOnce]);
  if (answer?.state === 'unsupported') return null;
  const available = answer?.state === 'available' ? answer : null;
  const title = tr('Aktualisierung', 'Update');
  return (
    <SettingsSection id="settings-update" title={title}>
      <Card title={title}>
        <SettingsRow
          label={tr('Verfügbare Fassung', 'Available version')}
          hint={updateHint(answer, withdrawn)}
          rowKey="update.status"
        >
          <Button
            size="sm"
            disabled={busy}
            title={tr(
              'Fragt beim Server nach der neuesten Versionsnummer — die einzige ausgehende Verbindung',
              'Asks the server for the latest version number — the only outgoing connection',
            )}
            onClick={() => void check()}
          >
            <RefreshCw size={14} aria-hidden="true" />
            {busy ? tr('Einen Moment …', 'One moment …') : tr('Jetzt suchen', 'Check now')}
          </Button>
          {available && !withdrawn && (
            <Button
              size="sm"
              variant="primary"
              disabled={busy}
              title={tr(
                'Lädt die neue Fassung, prüft ihre Signatur und startet das Programm neu',
                'Downloads the new version, verifies its signature and restarts the program',
              )}
              onClick={() => void install()}
            >
              <Download size={14} aria-hidden="true" />
              {tr('Installieren und neu starten', 'Install and restart')}
            </Button>
          )}
        </SettingsRow>
        {available && available.notes !== null && (
          <div className="mt-2">
            <div className="text-xs font-semibold">{tr('Was sich ändert', 'What changes')}</div>
            <p className="whitespace-pre-line text-xs text-text-secondary">{available.notes}</p>
          </div>
        )}
        {error && (
          <p className={`mt-2 text-xs ${withdrawn ? 'text-warning' : 'text-text-secondary'}`} data-update-error>
            {error}
          </p>
        )}
        {config !== null && (
          <ToggleSettingRow
            label={tr('Beim Start nach Updates suchen', 'Check for updates at startup')}
            hint={tr(
              'Fragt eine Versionsnummer ab und sendet dabei nichts über diesen Rechner. Aus heißt: Sie suchen selbst.',
              'Requests a version number and sends nothing about this computer. Off means: you check yourself.',
            )}
            configKey="update.check_on_start"
            value={configValue(config, 'update.check_on_start') === true}
            onChange={saveKey('update.check_on_start')}
          />
        )}
      </Card>
    </SettingsSection>
  );
}
