import { dateLocale, tr } from '../../shell/i18n';
import { flattenDevices, isProblemCode } from '../../shell/devices';
import { deviceDisplayName, portText } from '../../widgets/format';
import { NOT_CHECKED_REASONS, PORT_STATUS_PROBLEM_TEXTS, problemCodeText } from './vocabulary';
import type {
  BusSnapshot,
  DiagnosticFinding,
  FindingStateJson,
  RuleScope,
  ScopeSummary,
  Severity,
  UsbHub,
} from '../../shell/wire.gen';

export interface DiagnosticsFilter {
  severity: Severity | null;
  deviceId: string | null;
  includeClosed: boolean;
  query: string;
}

export const START_FILTER: DiagnosticsFilter = { severity: null, deviceId: null, includeClosed: false, query: '' };

/** The state in a plain form: its kind and, for a snooze, its end. */
function stateOf(state: FindingStateJson): { kind: string; untilMs: number | null } {
  if (typeof state === 'string') return { kind: state, untilMs: null };
  if (state && typeof state === 'object' && 'snoozed' in state) return { kind: 'snoozed', untilMs: state.snoozed.untilMs };
  return { kind: 'active', untilMs: null };
}

/** Resolved, dismissed and still-running snoozes are closed; an expired snooze counts as open. */
export function isClosed(state: FindingStateJson, nowMs: number): boolean {
  const { kind, untilMs } = stateOf(state);
  if (kind === 'resolved' || kind === 'dismissed') return true;
  return kind === 'snoozed' && untilMs !== null && untilMs > nowMs;
}

export const isActive = (state: FindingStateJson): boolean => stateOf(state).kind === 'active';

/** The findings the list shows, in the backend's order. */
export function shownFindings(findings: DiagnosticFinding[], filter: DiagnosticsFilter, nowMs: number): DiagnosticFinding[] {
  const query = filter.query.trim().toLowerCase();
  return findings.filter((f) => {
    if (!filter.includeClosed && isClosed(f.state, nowMs)) return false;
    if (filter.severity !== null && f.severity !== filter.severity) return false;
    if (filter.deviceId !== null && f.deviceId !== filter.deviceId) return false;
    if (query !== '') {
      const text = [f.ruleId, f.deviceId ?? '', ...f.evidence.map((e) => e.description)].join(' ').toLowerCase();
      if (!text.includes(query)) return false;
    }
    return true;
  });
}

export function severityCount(counts: Array<[string, number]> | undefined, severity: Severity): number {
  return counts?.find(([s]) => s === severity)?.[1] ?? 0;
}

/** "gerade eben", "vor 5 min", "vor 3 h", "vor 2 d" */
export function ageText(thenMs: number, nowMs: number): string {
  const s = Math.max(0, Math.round((nowMs - thenMs) / 1000));
  if (s < 60) return tr('gerade eben', 'just now');
  if (s < 3600) {
    const m = Math.round(s / 60);
    return tr(`vor ${m} min`, `${m} min ago`);
  }
  if (s < 86_400) {
    const h = Math.round(s / 3600);
    return tr(`vor ${h} h`, `${h} h ago`);
  }
  const d = Math.round(s / 86_400);
  return tr(`vor ${d} d`, `${d} d ago`);
}

const formatLocalDateTime = (ms: number): string => new Date(ms).toLocaleString(dateLocale());
const formatLocalTime = (ms: number): string => new Date(ms).toLocaleTimeString(dateLocale());

export function stateText(state: FindingStateJson, nowMs: number): string {
  const { kind, untilMs } = stateOf(state);
  switch (kind) {
    case 'active':
      return tr('aktiv', 'active');
    case 'resolved':
      return tr('behoben', 'resolved');
    case 'dismissed':
      return tr('stummgeschaltet', 'muted');
    case 'snoozed':
      if (untilMs !== null && untilMs > nowMs) {
        const time = formatLocalDateTime(untilMs);
        return tr(`zurückgestellt bis ${time}`, `snoozed until ${time}`);
      }
      return tr('zurückgestellt (Frist abgelaufen)', 'snoozed (period expired)');
    default:
      return kind;
  }
}

export function ruleReason(rule: Pick<RuleScope, 'outcome' | 'missing'>): string {
  if (rule.outcome === 'disabled')
    return tr('in dieser Sitzung abgeschaltet (Regelfehler)', 'disabled in this session (rule error)');
  if (rule.missing === null || rule.missing === undefined) return tr('nicht geprüft', 'not checked');
  return (
    NOT_CHECKED_REASONS()[rule.missing] ?? tr(`nicht geprüft — ${rule.missing} fehlt`, `not checked — ${rule.missing} is missing`)
  );
}

/** "12 von 19 Regeln ausgewertet · zuletzt 10:00:00 · 3 ms" */
export function scopeLine(scope: ScopeSummary): string {
  let text = tr(
    `${scope.evaluated} von ${scope.rules.length} Regeln ausgewertet`,
    `${scope.evaluated} of ${scope.rules.length} rules evaluated`,
  );
  if (scope.lastRunMs > 0) {
    const time = formatLocalTime(scope.lastRunMs);
    text += tr(` · zuletzt ${time}`, ` · last ${time}`);
  }
  if (scope.durationUs > 0) text += ` · ${Math.round(scope.durationUs / 1000)} ms`;
  return text;
}

/** The name of a finding's device: the snapshot's name, else the stable id; "System" without a device. */
export function findingDeviceName(deviceId: string | null, snapshot: BusSnapshot | null): string {
  if (deviceId === null) return 'System';
  const row = flattenDevices(snapshot).find((r) => r.device.stableId === deviceId);
  return row ? deviceDisplayName(row.device) : deviceId;
}

interface BasicStatusEntry {
  key: string;
  title: string;
  detail: string;
  place: string;
  severity: 'error' | 'warning';
}

/** Problem codes of devices and error states of ports, as the snapshot holds them. */
export function basicStatusEntries(snapshot: BusSnapshot | null): BasicStatusEntry[] {
  const entries: BasicStatusEntry[] = [];
  if (!snapshot) return entries;
  for (const row of flattenDevices(snapshot)) {
    const code = row.device.problemCode;
    if (!isProblemCode(code)) continue;
    entries.push({
      key: `problem-${row.device.stableId}`,
      title: deviceDisplayName(row.device),
      detail: problemCodeText(code),
      place: portText(row.portKey),
      severity: 'error',
    });
  }
  const texts = PORT_STATUS_PROBLEM_TEXTS();
  for (const controller of snapshot.controllers) {
    const walk = (hub: UsbHub) => {
      for (const port of hub.ports) {
        const status = port.status;
        if (status in texts) {
          const chain = port.portKey.portChain.join('.');
          entries.push({
            key: `port-${controller.controllerId}-${chain}`,
            title: tr(`Port ${chain} meldet einen Fehler`, `Port ${chain} reports an error`),
            detail: texts[status],
            place: controller.name,
            severity: status === 'deviceCausedOvercurrent' ? 'error' : 'warning',
          });
        }
        if (port.device?.childHub) walk(port.device.childHub);
      }
    };
    walk(controller.rootHub);
  }
  return entries;
}
