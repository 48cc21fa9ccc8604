import { useEffect } from 'react';
import { ArrowRight, CircleCheck, CircleSlash, Clock, EyeOff, Info, Play, RefreshCw, X } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { byPlatform, platformName } from '../../shell/platform';
import { flattenDevices } from '../../shell/devices';
import { useAppStore } from '../../stores/appStore';
import { deviceDisplayName } from '../../widgets/format';
import { SOURCE_LABELS } from '../../widgets/quality';
import {
  Badge,
  Button,
  Card,
  DeviceStateDot,
  EmptyState,
  IconButton,
  QualityMark,
  SearchField,
  ViewHeader,
} from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { useDiagnosticsStore } from './diagnosticsStore';
import {
  ageText,
  basicStatusEntries,
  findingDeviceName,
  isActive,
  ruleReason,
  scopeLine,
  severityCount,
  shownFindings,
  stateText,
} from './model';
import {
  CONFIDENCE_LABELS,
  recommendationText,
  SEVERITY_DOT,
  SEVERITY_LABELS,
  SEVERITY_ORDER,
  SYMPTOM_DESCRIPTIONS,
  SYMPTOM_LABELS,
  SYMPTOM_ORDER,
} from './vocabulary';
import { cx } from '../../widgets/cx';
import type { AssistantView, BusSnapshot, DiagnosticFinding, ScopeSummary } from '../../shell/wire.gen';

function BasicStatusPanel({ snapshot }: { snapshot: BusSnapshot | null }) {
  const entries = basicStatusEntries(snapshot);
  if (entries.length === 0) {
    return (
      <EmptyState
        title={tr('Keine Auffälligkeiten im Basisstatus', 'No issues in the basic status')}
        description={tr(
          'Weder Problemcodes noch Fehlerzustände an den Ports. Der Basisstatus wird bei jedem Scan neu ausgewertet.',
          'Neither problem codes nor error states on the ports. The basic status is re-evaluated on every scan.',
        )}
      />
    );
  }
  return (
    <Card
      title={
        tr(`Basisstatus · ${entries.length} Meldung(en) von `, `Basic status · ${entries.length} message(s) from `) +
        platformName()
      }
    >
      <ul className="flex flex-col gap-2" data-testid="basic-status">
        {entries.map((e) => (
          <li key={e.key} className="flex items-start gap-3">
            <span className="pt-1">
              <DeviceStateDot state={e.severity} />
            </span>
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm font-medium">{e.title}</div>
              <div className="text-xs text-text-secondary">{e.detail}</div>
            </div>
            <Badge variant="status">{e.place}</Badge>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function FindingsList({ snapshot }: { snapshot: BusSnapshot | null }) {
  const data = useDiagnosticsStore((s) => s.data);
  const filter = useDiagnosticsStore((s) => s.filter);
  const selected = useDiagnosticsStore((s) => s.selected);
  const setFilter = useDiagnosticsStore((s) => s.setFilter);
  const select = useDiagnosticsStore((s) => s.select);
  if (data === null) return null;
  const labels = SEVERITY_LABELS();
  const now = Date.now();
  const shown = shownFindings(data.findings, filter, now);
  return (
    <div className="@container flex min-w-0 flex-col gap-3">
      <div className="grid grid-cols-2 gap-2 @sm:grid-cols-4">
        {SEVERITY_ORDER.map((severity) => {
          const active = filter.severity === severity;
          return (
            <button
              key={severity}
              type="button"
              aria-pressed={active}
              title={tr(
                'Nur diese Stufe zeigen; ein zweiter Klick hebt es auf',
                'Show only this severity; a second click clears it',
              )}
              onClick={() => setFilter({ severity: active ? null : severity })}
              className={cx(
                'flex flex-col items-start gap-1 rounded-md border bg-surface px-3 py-2 text-left',
                active ? 'border-primary' : 'border-border hover:border-border-strong',
              )}
            >
              <span className="flex items-center gap-1.5 text-xs text-text-secondary">
                <span aria-hidden="true" className="inline-flex">
                  <DeviceStateDot state={SEVERITY_DOT[severity]} />
                </span>
                {labels[severity]}
              </span>
              <span className="font-mono text-2xl" data-testid={`count-${severity}`}>
                {severityCount(data.counts, severity)}
              </span>
            </button>
          );
        })}
      </div>
      {shown.length === 0 ? (
        <div className="rounded-md border border-border p-6 text-center text-xs text-text-secondary">
          {tr(
            'Keine Befunde für diese Auswahl. Was geprüft wurde, steht im Prüfumfang darunter — „nichts gefunden“ heißt nicht „nicht nachgesehen“.',
            'No findings for this selection. What was checked is listed under Scope of checks below — “nothing found” does not mean “not looked at”.',
          )}
        </div>
      ) : (
        <ul aria-label={tr('Befunde', 'Findings')} className="flex flex-col gap-1">
          {shown.map((f) => (
            <li key={f.id}>
              <button
                type="button"
                aria-current={selected === f.id ? 'true' : undefined}
                title={tr(
                  'Zeigt Datengrundlage und Empfehlung zu diesem Befund',
                  'Shows the evidence and recommendation for this finding',
                )}
                onClick={() => select(f.id)}
                className={cx(
                  'flex w-full items-start gap-2 rounded-sm border border-transparent px-2 py-1.5 text-left hover:border-border',
                  selected === f.id && 'bg-surface-elevated',
                )}
              >
                <span className="pt-1">
                  <DeviceStateDot state={SEVERITY_DOT[f.severity]} />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-2">
                    <span className="font-mono text-[11px] text-text-secondary">{f.ruleId}</span>
                    <bdi className="truncate text-sm">{findingDeviceName(f.deviceId, snapshot)}</bdi>
                  </span>
                  <span className="block truncate text-xs text-text-secondary">{f.evidence[0]?.description ?? ''}</span>
                </span>
                <span className="shrink-0 text-xs text-muted">{ageText(f.lastSeenMs, now)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function FindingDetail({ snapshot }: { snapshot: BusSnapshot | null }) {
  const data = useDiagnosticsStore((s) => s.data);
  const selected = useDiagnosticsStore((s) => s.selected);
  const setState = useDiagnosticsStore((s) => s.setState);
  const selectDevice = useAppStore((s) => s.selectDevice);
  const finding: DiagnosticFinding | undefined = data?.findings.find((f) => f.id === selected);
  if (!finding) {
    return (
      <Card>
        <p className="text-sm text-text-secondary">
          {tr('Wählen Sie einen Befund, um seine Datengrundlage zu sehen.', 'Select a finding to see its evidence.')}
        </p>
      </Card>
    );
  }
  const now = Date.now();
  const recommendation = recommendationText(finding.recommendationKey);
  const sources = SOURCE_LABELS();
  const state = stateText(finding.state, now);
  return (
    <section
      aria-label={tr(`Befund ${finding.ruleId}`, `Finding ${finding.ruleId}`)}
      className="flex min-w-0 flex-col gap-3 rounded-md border border-border bg-surface p-4 shadow-1"
    >
      <div className="flex flex-wrap items-center gap-2">
        <Badge variant="status">{finding.ruleId}</Badge>
        <span className="text-sm font-semibold">{SEVERITY_LABELS()[finding.severity]}</span>
        {finding.deviceId !== null && (
          <button
            type="button"
            className="min-w-0 truncate text-sm text-primary underline-offset-2 hover:underline"
            title={tr('Öffnet das betroffene Gerät in der Geräteliste', 'Opens the affected device in the device list')}
            onClick={() => selectDevice(finding.deviceId)}
          >
            <bdi>{findingDeviceName(finding.deviceId, snapshot)}</bdi>
          </button>
        )}
        <span className="ml-auto text-xs text-muted">
          {tr(`${finding.occurrences}× gesehen · ${state}`, `seen ${finding.occurrences}× · ${state}`)}
        </span>
      </div>
      <p className="text-xs">
        {tr('Konfidenz:', 'Confidence:')} {CONFIDENCE_LABELS()[finding.confidence] ?? finding.confidence}
      </p>
      <div>
        <h3 className="mb-1 text-xs font-semibold">{tr('Datengrundlage', 'Evidence')}</h3>
        <table className="w-full text-xs">
          <thead className="text-left text-text-secondary">
            <tr>
              <th className="py-1 pr-2 font-medium">{tr('Signal und Rohwert', 'Signal and raw value')}</th>
              <th className="py-1 pr-2 font-medium">{tr('Qualität', 'Quality')}</th>
              <th className="py-1 font-medium">{tr('Quelle', 'Source')}</th>
            </tr>
          </thead>
          <tbody>
            {finding.evidence.map((e, i) => (
              <tr key={i} className="border-t border-border align-top">
                <td className="py-1 pr-2 break-words">{e.description}</td>
                <td className="py-1 pr-2">
                  <QualityMark quality={e.quality} source={e.source} />
                </td>
                <td className="py-1 font-mono text-[11px] text-muted">{sources[e.source] ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {recommendation !== null && (
        <div>
          <h3 className="mb-1 text-xs font-semibold">{tr('Was hilft', 'What helps')}</h3>
          <p className="text-sm">{recommendation}</p>
        </div>
      )}
      <div className="border-t border-border pt-3">
        <div className="flex flex-wrap gap-2">
          {isActive(finding.state) ? (
            <>
              <Button
                variant="ghost"
                size="sm"
                title={tr('Dauerhaft still, bis sich die Datengrundlage ändert', 'Muted until the evidence changes')}
                onClick={() => void setState(finding.id, 'dismissed')}
              >
                <EyeOff size={14} aria-hidden="true" />
                {tr('Stummschalten', 'Mute')}
              </Button>
              <Button
                variant="ghost"
                size="sm"
                title={tr('Einen Tag still, danach wieder sichtbar', 'Muted for one day, then visible again')}
                onClick={() => void setState(finding.id, 'snoozed', 1)}
              >
                <Clock size={14} aria-hidden="true" />
                {tr('1 Tag', '1 day')}
              </Button>
              <Button
                variant="ghost"
                size="sm"
                title={tr('Eine Woche still, danach wieder sichtbar', 'Muted for one week, then visible again')}
                onClick={() => void setState(finding.id, 'snoozed', 7)}
              >
                <Clock size={14} aria-hidden="true" />
                {tr('7 Tage', '7 days')}
              </Button>
            </>
          ) : (
            <Button
              variant="ghost"
              size="sm"
              title={tr('Nimmt den Befund wieder in die Überwachung auf', 'Puts the finding back under monitoring')}
              onClick={() => void setState(finding.id, 'active')}
            >
              <RefreshCw size={14} aria-hidden="true" />
              {tr('Wieder beobachten', 'Watch again')}
            </Button>
          )}
        </div>
        <p className="mt-2 text-[11px] text-muted">
          {tr(
            'Stummgeschaltete Befunde kommen zurück, sobald sich ihre Datengrundlage ändert.',
            'Muted findings come back as soon as their evidence changes.',
          )}
        </p>
      </div>
    </section>
  );
}

function ScopePanel({ scope }: { scope: ScopeSummary }) {
  const skipped = scope.rules.filter((r) => r.outcome !== 'evaluated');
  return (
    <section aria-label={tr('Prüfumfang', 'Scope of checks')} className="rounded-md border border-border bg-surface p-4">
      <div className="flex flex-wrap items-center gap-3">
        <h3 className="text-sm font-semibold">{tr('Prüfumfang', 'Scope of checks')}</h3>
        <span className="text-xs text-text-secondary" data-testid="scope-line">
          {scopeLine(scope)}
        </span>
        {scope.complete && (
          <span className="ml-auto inline-flex items-center gap-1 text-xs text-success">
            <CircleCheck size={14} aria-hidden="true" />
            {tr('vollständig', 'complete')}
          </span>
        )}
      </div>
      {skipped.length > 0 && (
        <ul className="mt-2 flex flex-col gap-1 text-xs">
          {skipped.map((r) => (
            <li key={r.ruleId} className="flex items-start gap-2">
              <CircleSlash size={13} className="mt-0.5 shrink-0 text-muted" aria-hidden="true" />
              <span className="font-mono text-muted">{r.ruleId}</span>
              <span>
                {r.name} — {ruleReason(r)}
              </span>
            </li>
          ))}
        </ul>
      )}
      {scope.rulePanics > 0 && (
        <div role="alert" className="mt-2 rounded-md border border-warning/40 bg-warning/10 p-2 text-xs">
          {tr(
            `${scope.rulePanics} Regel(n) sind in dieser Sitzung mit einem Fehler ausgestiegen und wurden abgeschaltet. Die übrigen laufen weiter — ein Fehler in einer Regel darf nicht die ganze Diagnose beenden.`,
            `${scope.rulePanics} rule(s) failed with an error in this session and were disabled. The others keep running — an error in one rule must not stop the whole diagnosis.`,
          )}
        </div>
      )}
      <p className="mt-3 flex items-start gap-1.5 text-xs text-muted">
        <Info size={13} className="mt-0.5 shrink-0" aria-hidden="true" />
        {byPlatform(
          tr(
            'Warum zeigt Kalvera keine CRC- oder Link-Fehlerzähler? Weil Windows sie für USB nicht bereitstellt. Eine Zahl dafür müsste erfunden werden.',
            'Why does Kalvera not show CRC or link error counters? Because Windows does not provide them for USB. Any number shown for them would have to be made up.',
          ),
          tr(
            'Warum zeigt Kalvera keine CRC- oder Link-Fehlerzähler? Weil das macOS-Backend keine liest. Eine Zahl dafür müsste erfunden werden.',
            'Why does Kalvera not show CRC or link error counters? Because the macOS backend does not read any. Any number shown for them would have to be made up.',
          ),
        )}
      </p>
    </section>
  );
}

function AssistantSummary({ view }: { view: AssistantView }) {
  const labels = SEVERITY_LABELS();
  return (
    <div className="flex flex-col gap-3">
      {view.findings.length === 0 ? (
        <p className="text-sm">{view.nothingFound}</p>
      ) : (
        <div className="flex flex-col gap-2">
          {view.findings.map((f) => {
            const rec = recommendationText(f.recommendationKey);
            return (
              <div key={f.id} className="rounded-md border border-border p-2 text-xs">
                <div className="flex items-center gap-2">
                  <span className="font-mono">{f.ruleId}</span>
                  <span className="font-medium">{labels[f.severity]}</span>
                </div>
                {f.evidence[0] && <div className="text-text-secondary">{f.evidence[0].description}</div>}
                {rec !== null && <div className="mt-1">{rec}</div>}
              </div>
            );
          })}
        </div>
      )}
      <div>
        <h4 className="mb-1 text-xs font-semibold">{tr('Geprüft wurde', 'What was checked')}</h4>
        <ul className="text-xs" data-testid="assistant-steps">
          {view.stepsTaken.map((s, i) => (
            <li key={i}>
              {s.performed ? '✓' : '○'} {s.label}
              {!s.performed && tr(' (übersprungen)', ' (skipped)')}
            </li>
          ))}
        </ul>
      </div>
      {view.notChecked.length > 0 && (
        <p className="text-xs text-muted">
          {tr('Nicht prüfbar auf dieser Plattform bzw. mangels Daten:', 'Not checkable on this platform or for lack of data:')}{' '}
          {view.notChecked.join(', ')}.
        </p>
      )}
    </div>
  );
}

function AssistantPanel({ snapshot }: { snapshot: BusSnapshot | null }) {
  const assistant = useDiagnosticsStore((s) => s.assistant);
  const startAssistant = useDiagnosticsStore((s) => s.startAssistant);
  const pickDevice = useDiagnosticsStore((s) => s.pickDevice);
  const continueAssistant = useDiagnosticsStore((s) => s.continueAssistant);
  const abortAssistant = useDiagnosticsStore((s) => s.abortAssistant);
  const closeAssistant = useDiagnosticsStore((s) => s.closeAssistant);
  const heading = tr('Diagnose-Assistent', 'Diagnostic assistant');
  const devices = flattenDevices(snapshot);
  const labels = SYMPTOM_LABELS();
  const descriptions = SYMPTOM_DESCRIPTIONS();

  let body = null;
  if (assistant === null) {
    body = (
      <>
        <p className="mb-3 text-sm text-text-secondary">
          {tr(
            'Der Assistent führt durch die Prüfung eines einzelnen Geräts: Symptom wählen, Gerät wählen, prüfen. Wo die Daten nicht reichen, schlägt er eine Handlung vor und vergleicht das Ergebnis.',
            'The assistant guides you through checking a single device: pick a symptom, pick a device, check. Where the data is not enough, it suggests an action and compares the result.',
          )}
        </p>
        <div className="flex flex-wrap gap-2">
          {SYMPTOM_ORDER.map((symptom) => (
            <Button key={symptom} size="sm" title={descriptions[symptom]} onClick={() => void startAssistant(symptom)}>
              {labels[symptom]}
            </Button>
          ))}
        </div>
      </>
    );
  } else if (assistant.step === 'pickDevice') {
    body = (
      <>
        <p className="mb-2 text-sm">
          {tr('Um welches Gerät geht es?', 'Which device is it about?')}
          {devices.length === 0 &&
            tr(' Es ist gerade keines angeschlossen — stecken Sie es an.', ' None is connected right now — plug it in.')}
        </p>
        <ul className="flex flex-col rounded-md border border-border" data-testid="assistant-devices">
          {devices.map((row) => (
            <li key={row.device.stableId} className="border-b border-border last:border-b-0">
              <button
                type="button"
                title={tr('Prüfung für dieses Gerät starten', 'Start the check for this device')}
                onClick={() => void pickDevice(row.device.stableId)}
                className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm hover:bg-surface-elevated"
              >
                <ArrowRight size={14} aria-hidden="true" className="shrink-0 text-muted" />
                <bdi className="truncate">{deviceDisplayName(row.device)}</bdi>
              </button>
            </li>
          ))}
        </ul>
      </>
    );
  } else if (assistant.step === 'interactive') {
    body = (
      <div className="flex flex-col gap-2">
        <p className="text-sm">{assistant.instruction}</p>
        <p className="text-xs text-text-secondary">
          {tr(
            'Die bisherigen Prüfungen haben keine Ursache gefunden. Dieser Schritt vergleicht vorher und nachher.',
            'The checks so far found no cause. This step compares before and after.',
          )}
        </p>
        <div className="flex gap-2">
          <Button
            size="sm"
            title={tr('Misst erneut und vergleicht mit dem Zustand davor', 'Measures again and compares with the previous state')}
            onClick={() => void continueAssistant(true)}
          >
            {tr('Erledigt — weiter prüfen', 'Done — continue checking')}
          </Button>
          <Button
            variant="ghost"
            size="sm"
            title={tr(
              'Geht ohne die Handlung weiter; der Vergleich entfällt',
              'Continues without the action; the comparison is skipped',
            )}
            onClick={() => void continueAssistant(false)}
          >
            {tr('Überspringen', 'Skip')}
          </Button>
        </div>
      </div>
    );
  } else if (assistant.step === 'summary') {
    body = <AssistantSummary view={assistant} />;
  } else if (assistant.step === 'aborted') {
    body = (
      <p role="alert" className="text-sm text-warning">
        {assistant.abortReason}
      </p>
    );
  }

  return (
    <section aria-label={heading} className="mt-4 rounded-md border border-border bg-surface p-4">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold">{heading}</h3>
        {assistant !== null && (
          <div className="ml-auto flex items-center gap-1">
            <Button
              variant="ghost"
              size="sm"
              title={tr('Bricht die laufende Prüfung ab; nichts wird gespeichert', 'Cancels the running check; nothing is saved')}
              onClick={() => void abortAssistant()}
            >
              {tr('Abbrechen', 'Cancel')}
            </Button>
            <IconButton
              label={tr('Assistent schließen', 'Close assistant')}
              hint={tr(
                'Schließt den Assistenten und kehrt zur Befundliste zurück',
                'Closes the assistant and returns to the findings list',
              )}
              onClick={closeAssistant}
            >
              <X size={14} aria-hidden="true" />
            </IconButton>
          </div>
        )}
      </div>
      {body}
    </section>
  );
}

export function DiagnosticsView() {
  const data = useDiagnosticsStore((s) => s.data);
  const error = useDiagnosticsStore((s) => s.error);
  const filter = useDiagnosticsStore((s) => s.filter);
  const load = useDiagnosticsStore((s) => s.load);
  const runNow = useDiagnosticsStore((s) => s.runNow);
  const setFilter = useDiagnosticsStore((s) => s.setFilter);
  const snapshot = useAppStore((s) => s.snapshot);
  const seq = snapshot?.seq ?? null;

  useEffect(() => {
    void load();
  }, [seq, load]);

  const label = tr('Diagnose', 'Diagnostics');
  return (
    <section data-view="diagnostics" aria-label={label}>
      <ViewHeader
        title={label}
        description={tr(
          'Befunde mit Datengrundlage, Konfidenz und Empfehlung',
          'Findings with evidence, confidence and recommendation',
        )}
        actions={
          <>
            <ExportButton kind="diagnosticsReport" />
            <div className="w-56">
              <SearchField
                label={tr('Befunde durchsuchen', 'Search findings')}
                placeholder={tr('Regel, Gerät, Signal …', 'Rule, device, signal …')}
                value={filter.query}
                onValueChange={(query) => setFilter({ query })}
              />
            </div>
            <Button
              variant="ghost"
              size="sm"
              title={tr(
                'Blendet stummgeschaltete und erledigte Befunde ein oder aus',
                'Shows or hides muted and resolved findings',
              )}
              onClick={() => setFilter({ includeClosed: !filter.includeClosed })}
            >
              {filter.includeClosed ? tr('Nur offene', 'Open only') : tr('Auch abgeschlossene', 'Include closed')}
            </Button>
            <Button
              size="sm"
              title={tr(
                'Lässt alle Regeln sofort über den aktuellen Zustand laufen',
                'Runs all rules against the current state immediately',
              )}
              onClick={() => void runNow()}
            >
              <RefreshCw size={14} aria-hidden="true" />
              {tr('Jetzt prüfen', 'Check now')}
            </Button>
          </>
        }
      />
      <div className="flex flex-col gap-4">
        {error !== null && (
          <EmptyState tone="error" title={tr('Diagnose nicht lesbar', 'Diagnostics cannot be read')} description={error} />
        )}
        <BasicStatusPanel snapshot={snapshot} />
        <section aria-label={tr('Diagnose-Regelwerk', 'Diagnostic rule set')} className="@container">
          <div className="mb-2 flex items-center gap-3">
            <h3 className="text-sm font-semibold">{tr('Regelwerk', 'Rule set')}</h3>
            {data !== null && data.scope.lastRunMs === 0 && (
              <span className="inline-flex items-center gap-1 text-xs text-text-secondary">
                <Play size={12} aria-hidden="true" />
                {tr('Noch kein Lauf — „Jetzt prüfen“ startet einen.', 'No run yet — “Check now” starts one.')}
              </span>
            )}
          </div>
          {data !== null && (
            <>
              <div className="grid grid-cols-1 items-start gap-4 @3xl:grid-cols-[2fr_3fr]">
                <FindingsList snapshot={snapshot} />
                <FindingDetail snapshot={snapshot} />
              </div>
              <div className="mt-4">
                <ScopePanel scope={data.scope} />
              </div>
            </>
          )}
        </section>
        <AssistantPanel snapshot={snapshot} />
      </div>
    </section>
  );
}
