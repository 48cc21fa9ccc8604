// Pure functions of the settings view: number validation, the traffic line, log
// levels, storage figures, the wipe summary, run-time texts and the rule model.
import { dateLocale, tr } from '../../shell/i18n';
import { effectiveTrafficTier, TRAFFIC_TIER_LABELS } from '../../shell/config';
import { isMac, platformName } from '../../shell/platform';
import type {
  AppConfig,
  NotificationRule,
  NotifyChannel,
  Severity,
  SpanStats,
  StorageInfo,
  TrafficTier,
  Trigger,
  UpdateAnswer,
  WipeSummary,
} from '../../shell/wire.gen';
import type { TriggerKind } from '../../stores/notifyStore';
import { formatDecimal } from '../../widgets/format';

// ---- number rows ----

interface NumberBounds {
  min: number;
  max: number;
  step?: number;
  unit?: string;
}

type NumberCheck = { ok: true; value: number } | { ok: false; message: string };

const unitSuffix = (unit?: string): string => (unit ? ` ${unit}` : '');

/** Checks typed text against a row's bounds; the step only demands whole numbers when it is whole. */
export function validateNumberText(text: string, { min, max, step = 1, unit }: NumberBounds): NumberCheck {
  const u = unitSuffix(unit);
  const trimmed = text.trim();
  const value = trimmed === '' ? Number.NaN : Number(trimmed.replace(',', '.'));
  if (!Number.isFinite(value)) {
    return {
      ok: false,
      message: tr(`Bitte eine Zahl zwischen ${min} und ${max}${u} eingeben.`, `Enter a number between ${min} and ${max}${u}.`),
    };
  }
  if (Number.isInteger(step) && !Number.isInteger(value)) {
    return { ok: false, message: tr('Bitte eine ganze Zahl eingeben.', 'Enter a whole number.') };
  }
  if (value < min) {
    return {
      ok: false,
      message: tr(`Mindestens ${min}${u} — der Wert wurde nicht gespeichert.`, `Minimum ${min}${u} — the value was not saved.`),
    };
  }
  if (value > max) {
    return {
      ok: false,
      message: tr(`Höchstens ${max}${u} — der Wert wurde nicht gespeichert.`, `Maximum ${max}${u} — the value was not saved.`),
    };
  }
  return { ok: true, value };
}

/** The range after a number row's hint: "(100–1000 ms)". */
export const rangeText = (min: number, max: number, unit?: string): string => `(${min}–${max}${unitSuffix(unit)})`;

/** The message a save answer carries, for the row's feedback. */
export function saveMessage(answer: unknown): string | null {
  if (answer !== null && typeof answer === 'object' && (answer as { ok?: unknown }).ok === false) {
    const message = (answer as { message?: unknown }).message;
    return typeof message === 'string' ? message : tr('Unbekannter Fehler.', 'Unknown error.');
  }
  return null;
}

/** Reads a dotted key ("monitoring.event_debounce_ms") from the configuration. */
export function configValue(config: AppConfig | null, key: string): unknown {
  let node: unknown = config;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object') return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return node;
}

/** A copy change that writes one dotted key. */
export function withConfigValue(key: string, value: unknown): (config: AppConfig) => AppConfig {
  return (config) => {
    const parts = key.split('.');
    let node: object = config;
    for (const part of parts.slice(0, -1)) {
      const child: unknown = Reflect.get(node, part);
      if (child !== null && typeof child === 'object') {
        node = child;
      } else {
        const fresh = {};
        Reflect.set(node, part, fresh);
        node = fresh;
      }
    }
    Reflect.set(node, parts[parts.length - 1], value);
    return config;
  };
}

// ---- traffic and profiles ----

/** The full tier label up to its first dash: "Stufe A", "off". */
export function shortTierLabel(tier: TrafficTier): string {
  const full = TRAFFIC_TIER_LABELS()[tier] ?? String(tier);
  const dash = full.indexOf('—');
  return (dash < 0 ? full : full.slice(0, dash)).trim();
}

interface ActiveTierLine {
  label: string;
  rest: string | null;
}

/** "Currently active: …" of the traffic card, with the reason when the profile allows another tier. */
export function activeTierLine(config: AppConfig): ActiveTierLine {
  let shown: TrafficTier = effectiveTrafficTier(config);
  if (isMac && (shown === 'b' || shown === 'c')) shown = config.traffic.tier_a_enabled ? 'a' : 'off';
  const profile = config.profiles.list.find((p) => p.name === config.profiles.active);
  const allowed: TrafficTier = profile ? profile.traffic_tier : 'a';
  const label = TRAFFIC_TIER_LABELS()[shown];
  if (shown === allowed) return { label, rest: null };
  const reason =
    allowed === 'b' || allowed === 'c'
      ? isMac
        ? tr('aber diese Stufe gibt es unter macOS nicht.', 'but this tier does not exist on macOS.')
        : tr('aber die Zustimmung dazu fehlt.', 'but the consent for it is missing.')
      : tr('aber Stufe A ist unten ausgeschaltet.', 'but Tier A is switched off below.');
  const short = shortTierLabel(allowed);
  return { label, rest: `${tr(`— das Profil erlaubt ${short},`, `— the profile allows ${short},`)} ${reason}` };
}

// ---- log level ----

const LOG_LEVELS = ['error', 'warn', 'info', 'debug', 'trace'] as const;

const LOG_LEVEL_LABELS = (): Record<(typeof LOG_LEVELS)[number], string> => ({
  error: tr('Nur Fehler', 'Errors only'),
  warn: tr('Warnungen', 'Warnings'),
  info: tr('Normal', 'Normal'),
  debug: tr('Ausführlich', 'Verbose'),
  trace: tr('Alles (sehr groß)', 'Everything (very large)'),
});

/** The select's value and options for a stored log level; a filter expression becomes its own entry. */
export function logLevelChoices(stored: unknown): { value: string; options: Array<{ value: string; label: string }> } {
  const raw = typeof stored === 'string' ? stored : '';
  const normal = raw.trim().toLowerCase();
  const labels = LOG_LEVEL_LABELS();
  const options = LOG_LEVELS.map((l) => ({ value: l as string, label: labels[l] }));
  if ((LOG_LEVELS as readonly string[]).includes(normal)) return { value: normal, options };
  return { value: raw, options: [...options, { value: raw, label: tr(`Eigener Filter: ${raw}`, `Custom filter: ${raw}`) }] };
}

// ---- data storage ----

export function storageFigure(info: StorageInfo | null): string {
  if (info === null || info.sizeBytes === null || info.sizeBytes === undefined) return '—';
  return `${formatDecimal(info.sizeBytes / 1048576, 1)} MiB`;
}

export function storageHint(info: StorageInfo | null, readError: string | null): string {
  if (info === null) return readError ?? tr('Wird gelesen …', 'Reading …');
  if (info.available) {
    return tr(
      `${info.deviceCount ?? 0} Geräte, ${info.eventCount ?? 0} Ereignisse. Gezählt sind Datenbank, Write-Ahead-Log und Index zusammen.`,
      `${info.deviceCount ?? 0} devices, ${info.eventCount ?? 0} events. Counted: database, write-ahead log and index together.`,
    );
  }
  return info.note ?? tr('Keine Datenbank geöffnet.', 'No database open.');
}

export function wipeSummaryText(s: WipeSummary): string {
  const parts: string[] = [];
  parts.push(
    s.databaseWiped
      ? tr('Die Datenbank ist geleert.', 'The database has been emptied.')
      : tr(
          'Diese Sitzung läuft ohne Datenbank — dort gab es nichts zu löschen.',
          'This session runs without a database — there was nothing to delete.',
        ),
  );
  parts.push(
    s.logFilesDeleted === 1
      ? tr('1 Protokolldatei gelöscht.', '1 log file deleted.')
      : tr(`${s.logFilesDeleted} Protokolldateien gelöscht.`, `${s.logFilesDeleted} log files deleted.`),
  );
  if (s.logFilesKept === 1) {
    parts.push(
      tr(
        '1 Protokolldatei bleibt — die von heute ist noch geöffnet, oder sie ließ sich nicht löschen.',
        "1 log file remains — today's file is still open, or it could not be deleted.",
      ),
    );
  } else if (s.logFilesKept > 1) {
    parts.push(
      tr(
        `${s.logFilesKept} Protokolldateien bleiben — die von heute ist noch geöffnet, die übrigen ließen sich nicht löschen.`,
        `${s.logFilesKept} log files remain — today's file is still open, the others could not be deleted.`,
      ),
    );
  }
  if (s.archivesLeft === 1) {
    parts.push(
      tr(
        'Im Datenordner liegt noch 1 Datei einer beiseitegelegten beschädigten Datenbank; sie enthält frühere Daten und lässt sich von Hand löschen.',
        'The data folder still contains 1 file from a damaged database that was set aside; it holds earlier data and can be deleted manually.',
      ),
    );
  } else if (s.archivesLeft > 1) {
    parts.push(
      tr(
        `Im Datenordner liegen noch ${s.archivesLeft} Dateien einer beiseitegelegten beschädigten Datenbank; sie enthalten frühere Daten und lassen sich von Hand löschen.`,
        `The data folder still contains ${s.archivesLeft} files from a damaged database that was set aside; they hold earlier data and can be deleted manually.`,
      ),
    );
  }
  return parts.join(' ');
}

// ---- performance ----

/** A duration in microseconds: µs, ms with two or one decimals, or s with two. */
export function durationText(us: number): string {
  if (us < 1000) return `${us} µs`;
  if (us < 1_000_000) return `${formatDecimal(us / 1000, us < 10_000 ? 2 : 1)} ms`;
  return `${formatDecimal(us / 1_000_000, 2)} s`;
}

/** A span's measured duration, or a dash before its first sample. */
export const spanDuration = (span: SpanStats, us: number): string => (span.samples === 0 ? '—' : durationText(us));

export const groupedCount = (n: number): string => n.toLocaleString(dateLocale());

const SPAN_TABLE: Record<string, [string, string, string, string]> = {
  'app.cold_start': [
    'Programmstart',
    'App start',
    'Vom Start des Prozesses bis zur ersten benutzbaren Geräteübersicht.',
    'From process start to the first usable device overview.',
  ],
  'scan.full_snapshot': [
    'Vollständiger Scan',
    'Full scan',
    'Alle Controller, Hubs und Geräte einmal durchlesen.',
    'Read all controllers, hubs and devices once.',
  ],
  'scan.partial_rescan': [
    'Teilscan eines Hubs',
    'Partial scan of a hub',
    'Nur der betroffene Hub nach einem An- oder Abstecken.',
    'Only the affected hub after a plug or unplug.',
  ],
  'event.to_ui': [
    'Ereignis bis Oberfläche',
    'Event to UI',
    'Der Weg eines Ereignisses durch das Programm — ohne den Teil im Fenster.',
    'The path of an event through the program — excluding the part in the window.',
  ],
  'ipc.frame_encode': [
    'Messrahmen verpacken',
    'Encode measurement frame',
    'Ein Rahmen Live-Daten, fertig für das Fenster.',
    'One frame of live data, ready for the window.',
  ],
  'etw.decode_batch': [
    'ETW-Stapel auswerten',
    'Decode ETW batch',
    'Ein abgeschlossenes Messfenster der Datenverkehrserfassung.',
    'One completed measurement window of traffic capture.',
  ],
  'db.write_batch': [
    'Datenbank schreiben',
    'Write to database',
    'Ein Stapel Zeilen samt Transaktion.',
    'A batch of rows including the transaction.',
  ],
  'poll.power_data': [
    'Energiewerte abfragen',
    'Poll power values',
    'Systemenergie und Gerätebudgets: beim Lesen der Energieansicht und im Takt des Energie-Abtasters, ohne offene Ansicht einmal je Minute.',
    'System power and device budgets: when the Power view reads, and at the pace of the power sampler — once a minute with no view open.',
  ],
  'poll.perf_counters': [
    'Leistungsindikatoren abfragen',
    'Poll performance counters',
    'Die Datenverkehrs-Näherung der Stufe A, im eingestellten Takt (1–5 s).',
    'The Tier A traffic approximation, at the configured pace (1–5 s).',
  ],
};

/** Title and hint of a span; an unknown name is its own title without a hint. */
export function spanInfo(name: string): { title: string; hint: string | null } {
  const row = SPAN_TABLE[name];
  if (!row) return { title: name, hint: null };
  return { title: tr(row[0], row[1]), hint: tr(row[2], row[3]) };
}

export function overBudgetLine(spans: SpanStats[]): string | null {
  const over = spans.filter((s) => s.overBudget);
  if (over.length === 0) return null;
  const head =
    over.length === 1
      ? tr('Ein Pfad liegt über seinem Zielwert', 'One path is above its target')
      : tr(`${over.length} Pfade liegen über ihrem Zielwert`, `${over.length} paths are above their target`);
  return `${head}: ${over.map((s) => spanInfo(s.name).title).join(', ')}.`;
}

export function unknownSpansLine(n: number): string | null {
  if (n <= 0) return null;
  return tr(
    `${n} Messungen trugen einen Namen, den Kapitel 12.2.2 nicht kennt. Das ist ein Tippfehler im Programm, kein Problem dieser Installation.`,
    `${n} measurements carried a name that chapter 12.2.2 does not know. This is a typo in the program, not a problem with this installation.`,
  );
}

// ---- notification rules ----

export const SEVERITIES: Severity[] = ['info', 'warning', 'error', 'critical'];

export const SEVERITY_WORDS = (): Record<Severity, string> => ({
  info: tr('Hinweis', 'Info'),
  warning: tr('Warnung', 'Warning'),
  error: tr('Fehler', 'Error'),
  critical: tr('Kritisch', 'Critical'),
});

export const TRIGGER_ORDER: TriggerKind[] = [
  'deviceConnected',
  'deviceDisconnected',
  'specificDeviceSeen',
  'diagnosticFinding',
  'powerAlert',
  'trafficThreshold',
];

const DEFAULT_TRAFFIC_THRESHOLD = 10_000_000;

export const TRIGGER_LABELS = (): Record<TriggerKind, string> => ({
  deviceConnected: tr('Gerät angesteckt', 'Device connected'),
  deviceDisconnected: tr('Gerät abgezogen', 'Device disconnected'),
  specificDeviceSeen: tr('Bestimmtes Gerät erscheint', 'Specific device appears'),
  diagnosticFinding: tr('Diagnose-Befund', 'Diagnostics finding'),
  powerAlert: tr('Energie-Warnung', 'Power warning'),
  trafficThreshold: tr('Durchsatz über Schwelle', 'Throughput above threshold'),
});

export const TRIGGER_DESCRIPTIONS = (): Record<TriggerKind, string> => ({
  deviceConnected: tr('Bei jedem Gerät, das neu am Bus erscheint', 'For every device that newly appears on the bus'),
  deviceDisconnected: tr('Bei jedem Gerät, das verschwindet', 'For every device that disappears'),
  specificDeviceSeen: tr('Nur für ein einzelnes, ausgewähltes Gerät', 'Only for a single, selected device'),
  diagnosticFinding: tr(
    'Sobald die Diagnose einen Befund ab einer wählbaren Stufe meldet',
    'As soon as diagnostics report a finding at or above a selectable severity',
  ),
  powerAlert: tr(
    'Wenn ein Port Überstrom meldet, ein Gerät zu wenig Leistung bekommt, ein Hub 90 % seines Budgets erreicht, die Ladeleistung des Akkus einbricht oder das Netzteil nicht genügt. Schweigt, solange „Energie-Warnungen“ unter Überwachung aus ist.',
    'When a port reports overcurrent, a device gets too little power, a hub reaches 90 % of its budget, the battery charge power drops or the power adapter is not sufficient. Stays silent while “Power warnings” under Monitoring is off.',
  ),
  trafficThreshold: tr(
    'Sobald ein Gerät länger über einer Durchsatzschwelle liegt',
    'As soon as a device stays above a throughput threshold for a while',
  ),
});

export const CHANNEL_LABELS = (): Record<NotifyChannel, string> => ({
  toast: tr(`${platformName()}-Hinweis`, `${platformName()} notification`),
  logOnly: tr('nur in die Chronik', 'history only'),
});

function defaultTrigger(kind: TriggerKind): Trigger {
  switch (kind) {
    case 'specificDeviceSeen':
      return { kind, deviceId: '' };
    case 'diagnosticFinding':
      return { kind, minSeverity: 'warning' };
    case 'trafficThreshold':
      return { kind, bytesPerS: DEFAULT_TRAFFIC_THRESHOLD };
    default:
      return { kind } as Trigger;
  }
}

/**
 * The kind, "-" and the time in base 36. The id is the rule's identity for its
 * quiet period, so an id already in `taken` (two rules in one millisecond) gets
 * "-2", "-3", … appended.
 */
export function newRuleId(kind: TriggerKind, nowMs: number = Date.now(), taken: Iterable<string> = []): string {
  const base = `${kind}-${Math.floor(nowMs).toString(36)}`;
  const used = new Set(taken);
  if (!used.has(base)) return base;
  let n = 2;
  while (used.has(`${base}-${n}`)) n += 1;
  return `${base}-${n}`;
}

export function newRule(kind: TriggerKind, existing: NotificationRule[], nowMs: number = Date.now()): NotificationRule {
  return {
    id: newRuleId(
      kind,
      nowMs,
      existing.map((r) => r.id),
    ),
    trigger: defaultTrigger(kind),
    deviceFilter: null,
    channel: 'toast',
    enabled: true,
  };
}

export function isRuleComplete(rule: NotificationRule): boolean {
  const t = rule.trigger;
  if (t.kind === 'specificDeviceSeen') return (t.deviceId ?? '').trim() !== '';
  if (t.kind === 'trafficThreshold') return Number(t.bytesPerS) > 0;
  return true;
}

export function ruleSummary(rule: NotificationRule, nameOf: (stableId: string) => string): string {
  const label = TRIGGER_LABELS()[rule.trigger.kind] ?? String(rule.trigger.kind);
  const t = rule.trigger;
  switch (t.kind) {
    case 'specificDeviceSeen':
      return `${label}: ${t.deviceId === '' ? tr('kein Gerät gewählt', 'no device selected') : nameOf(t.deviceId)}`;
    case 'diagnosticFinding':
      return `${label}${tr(' ab ', ' from ')}${t.minSeverity}`;
    case 'trafficThreshold':
      return `${label}: ${t.bytesPerS}${tr(' Byte/s', ' bytes/s')}`;
    default:
      return label;
  }
}

// ---- update ----

export function updateHint(status: UpdateAnswer | null, withdrawn: boolean): string {
  if (status === null || status.state === 'unsupported') return tr('Noch nicht nachgesehen.', 'Not checked yet.');
  if (status.state === 'upToDate')
    return tr(`Version ${status.current} ist die neueste.`, `Version ${status.current} is the latest.`);
  if (withdrawn) {
    return tr(
      `Version ${status.version} wurde angeboten, aber zurückgewiesen; installiert bleibt ${status.current}.`,
      `Version ${status.version} was offered but rejected; ${status.current} remains installed.`,
    );
  }
  return tr(
    `Version ${status.version} steht bereit; installiert ist ${status.current}.`,
    `Version ${status.version} is available; ${status.current} is installed.`,
  );
}

// ---- scroll-spy ----

/**
 * The section to mark in the list of sections: the last one whose top has
 * passed the reading line. The line is the top of the scroll area, and over
 * the last screen of scrolling it moves down to the area's bottom, so that the
 * short sections at the end, which can never reach the top, are marked one
 * after another, the last one at the bottom. `tops` are the sections' tops in
 * the area's scroll coordinates (less their scroll margin), in order.
 */
export function activeSectionIndex(
  tops: number[],
  view: { scrollTop: number; clientHeight: number; scrollHeight: number },
): number {
  const remaining = Math.max(0, view.scrollHeight - view.clientHeight - view.scrollTop);
  const line = view.scrollTop + Math.max(0, view.clientHeight - remaining);
  let index = 0;
  // A pixel of slack: a section jumped to sits exactly at the top, rounded either way.
  tops.forEach((top, i) => {
    if (top <= line + 1) index = i;
  });
  return index;
}
