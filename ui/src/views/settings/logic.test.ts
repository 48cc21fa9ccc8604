import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { appConfig } from '../../../tests/helpers';
import type { Language, NotificationRule, SpanStats, TrafficTier } from '../../shell/wire.gen';
import {
  activeSectionIndex,
  activeTierLine,
  durationText,
  isRuleComplete,
  logLevelChoices,
  newRule,
  newRuleId,
  overBudgetLine,
  rangeText,
  ruleSummary,
  spanDuration,
  storageFigure,
  storageHint,
  unknownSpansLine,
  updateHint,
  validateNumberText,
  wipeSummaryText,
  withConfigValue,
  configValue,
} from './logic';

afterEach(() => setLanguage('de'));

const inLanguage = <T>(lang: Language, f: () => T): T => {
  setLanguage(lang);
  return f();
};

describe('number text validation', () => {
  const debounce = { min: 100, max: 1000, step: 50, unit: 'ms' };
  const days = { min: 0, max: 3650, step: 1, unit: 'Tage' };
  const dbLimit = { min: 50, max: 100000, step: 50, unit: 'MiB' };
  it.each([
    ['350', debounce, { ok: true, value: 350 }],
    ['333', debounce, { ok: true, value: 333 }],
    [' 1000 ', debounce, { ok: true, value: 1000 }],
    ['5000', debounce, { ok: false, message: 'Höchstens 1000 ms — der Wert wurde nicht gespeichert.' }],
    ['99', debounce, { ok: false, message: 'Mindestens 100 ms — der Wert wurde nicht gespeichert.' }],
    ['0,5', days, { ok: false, message: 'Bitte eine ganze Zahl eingeben.' }],
    ['', debounce, { ok: false, message: 'Bitte eine Zahl zwischen 100 und 1000 ms eingeben.' }],
    ['abc', debounce, { ok: false, message: 'Bitte eine Zahl zwischen 100 und 1000 ms eingeben.' }],
    ['Infinity', debounce, { ok: false, message: 'Bitte eine Zahl zwischen 100 und 1000 ms eingeben.' }],
    ['0', days, { ok: true, value: 0 }],
    ['3651', days, { ok: false, message: 'Höchstens 3650 Tage — der Wert wurde nicht gespeichert.' }],
    ['75', dbLimit, { ok: true, value: 75 }],
    ['40', dbLimit, { ok: false, message: 'Mindestens 50 MiB — der Wert wurde nicht gespeichert.' }],
  ])('%j in %j', (text, bounds, expected) => {
    expect(validateNumberText(text, bounds)).toEqual(expected);
  });

  it('speaks English and leaves out a missing unit', () => {
    setLanguage('en');
    expect(validateNumberText('x', { min: 1, max: 5 })).toEqual({ ok: false, message: 'Enter a number between 1 and 5.' });
    expect(validateNumberText('2.5', { min: 1, max: 5 })).toEqual({ ok: false, message: 'Enter a whole number.' });
    expect(validateNumberText('2.5', { min: 1, max: 5, step: 0.5 })).toEqual({ ok: true, value: 2.5 });
    expect(rangeText(100, 1000, 'ms')).toBe('(100–1000 ms)');
  });
});

describe('configuration keys', () => {
  it('reads and writes dotted keys', () => {
    const c = withConfigValue('retention.event_log_days', 7)(appConfig({ general: { language: 'de' } }));
    expect(c).toEqual(appConfig({ general: { language: 'de' }, retention: { event_log_days: 7 } }));
    expect(configValue(c, 'retention.event_log_days')).toBe(7);
    expect(configValue(c, 'nothing.here')).toBeUndefined();
    expect(configValue(null, 'a')).toBeUndefined();
  });
});

describe('active tier line of the traffic card', () => {
  const config = (tierA: boolean, profileTier: TrafficTier, active = 'Standard') =>
    appConfig({
      traffic: { tier_a_enabled: tierA, tier_b_opt_in: true, tier_c_opt_in: true },
      profiles: {
        active,
        list: [{ name: 'Standard', traffic_tier: profileTier, power_polling: true, notifications: true }],
      },
    });
  it.each([
    [config(true, 'a'), 'Stufe A — Klassen-Proxies, ohne Administratorrechte', null],
    [config(false, 'a'), 'aus', '— das Profil erlaubt Stufe A, aber Stufe A ist unten ausgeschaltet.'],
    [
      config(true, 'c'),
      'Stufe A — Klassen-Proxies, ohne Administratorrechte',
      '— das Profil erlaubt Stufe C, aber diese Stufe gibt es unter macOS nicht.',
    ],
    [config(false, 'b'), 'aus', '— das Profil erlaubt Stufe B, aber diese Stufe gibt es unter macOS nicht.'],
    [config(true, 'off'), 'aus', null],
    // an active profile that names nothing compares against tier A
    [config(false, 'c', 'Gone'), 'aus', '— das Profil erlaubt Stufe A, aber Stufe A ist unten ausgeschaltet.'],
  ])('%#', (c, label, rest) => {
    expect(activeTierLine(c)).toEqual({ label, rest });
  });
});

describe('log level choices', () => {
  it.each([
    [' INFO ', 'info', 5],
    ['trace', 'trace', 5],
    ['kalvera_core=debug,info', 'kalvera_core=debug,info', 6],
    [undefined, '', 6],
  ])('%j', (stored, value, count) => {
    const choices = logLevelChoices(stored);
    expect(choices.value).toBe(value);
    expect(choices.options).toHaveLength(count);
  });
  it('labels the custom filter with the raw text', () => {
    setLanguage('en');
    expect(logLevelChoices('a=b').options.at(-1)).toEqual({ value: 'a=b', label: 'Custom filter: a=b' });
    expect(logLevelChoices('INFO').options.find((o) => o.value === 'info')?.label).toBe('Normal');
  });
});

describe('storage figures', () => {
  const retention = { eventLogDays: 90, connectionEventsDays: 90, rawSamplesDays: 7, rollup1mDays: 30, rollup1hDays: 365 };
  const info = {
    available: true,
    path: '/data/kalvera.db',
    deviceCount: 3,
    eventCount: 12,
    retention,
    sizeBytes: 5 * 1048576 + 104858,
    note: null,
  };
  it.each([
    [
      'de' as Language,
      info,
      null,
      '5,1 MiB',
      '3 Geräte, 12 Ereignisse. Gezählt sind Datenbank, Write-Ahead-Log und Index zusammen.',
    ],
    ['en' as Language, info, null, '5.1 MiB', '3 devices, 12 events. Counted: database, write-ahead log and index together.'],
    ['de' as Language, null, null, '—', 'Wird gelesen …'],
    ['de' as Language, null, 'kaputt', '—', 'kaputt'],
    ['de' as Language, { ...info, available: false, sizeBytes: null, note: 'Notbetrieb' }, null, '—', 'Notbetrieb'],
    ['en' as Language, { ...info, available: false, sizeBytes: null, note: null }, null, '—', 'No database open.'],
  ])('%s %#', (lang, i, err, figure, hint) => {
    setLanguage(lang);
    expect(storageFigure(i)).toBe(figure);
    expect(storageHint(i, err)).toBe(hint);
  });
});

describe('wipe summary', () => {
  it.each([
    [
      'de' as Language,
      { databaseWiped: true, logFilesDeleted: 0, logFilesKept: 1, archivesLeft: 2 },
      'Die Datenbank ist geleert. 0 Protokolldateien gelöscht. 1 Protokolldatei bleibt — die von heute ist noch geöffnet, oder sie ließ sich nicht löschen. Im Datenordner liegen noch 2 Dateien einer beiseitegelegten beschädigten Datenbank; sie enthalten frühere Daten und lassen sich von Hand löschen.',
    ],
    [
      'en' as Language,
      { databaseWiped: false, logFilesDeleted: 1, logFilesKept: 0, archivesLeft: 0 },
      'This session runs without a database — there was nothing to delete. 1 log file deleted.',
    ],
    [
      'en' as Language,
      { databaseWiped: true, logFilesDeleted: 4, logFilesKept: 3, archivesLeft: 1 },
      "The database has been emptied. 4 log files deleted. 3 log files remain — today's file is still open, the others could not be deleted. The data folder still contains 1 file from a damaged database that was set aside; it holds earlier data and can be deleted manually.",
    ],
  ])('%s %#', (lang, summary, text) => {
    expect(inLanguage(lang, () => wipeSummaryText(summary))).toBe(text);
  });
});

describe('run-time texts', () => {
  it.each([
    ['de' as Language, 999, '999 µs'],
    ['de' as Language, 1000, '1,00 ms'],
    ['de' as Language, 9999, '10,00 ms'],
    ['de' as Language, 12345, '12,3 ms'],
    ['de' as Language, 999_999, '1000,0 ms'],
    ['de' as Language, 2_500_000, '2,50 s'],
    ['en' as Language, 1_500_000, '1.50 s'],
    ['en' as Language, 0, '0 µs'],
  ])('%s %d µs', (lang, us, text) => {
    expect(inLanguage(lang, () => durationText(us))).toBe(text);
  });

  const span = (name: string, over: Partial<SpanStats> = {}): SpanStats => ({
    name,
    count: 0,
    p50Us: 0,
    p95Us: 0,
    maxUs: 0,
    worstEverUs: 0,
    samples: 0,
    budgetUs: null,
    overBudget: false,
    ...over,
  });

  it('dashes unmeasured spans but keeps their target', () => {
    const cold = span('app.cold_start', { budgetUs: 1_500_000 });
    expect(spanDuration(cold, cold.p95Us)).toBe('—');
    expect(durationText(cold.budgetUs!)).toBe('1,50 s');
  });

  it('names the spans over target in table order, singular and plural', () => {
    const spans = [
      span('scan.full_snapshot', { overBudget: true }),
      span('db.write_batch'),
      span('event.to_ui', { overBudget: true }),
    ];
    expect(overBudgetLine(spans)).toBe('2 Pfade liegen über ihrem Zielwert: Vollständiger Scan, Ereignis bis Oberfläche.');
    expect(inLanguage('en', () => overBudgetLine([span('x.unknown', { overBudget: true })]))).toBe(
      'One path is above its target: x.unknown.',
    );
    setLanguage('de');
    expect(overBudgetLine([span('db.write_batch')])).toBeNull();
    expect(unknownSpansLine(0)).toBeNull();
    expect(unknownSpansLine(3)).toMatch(/^3 Messungen trugen einen Namen/);
  });
});

describe('notification rules', () => {
  const rule = (trigger: NotificationRule['trigger']): NotificationRule => ({
    id: 'r',
    trigger,
    deviceFilter: null,
    channel: 'toast',
    enabled: true,
  });

  it('makes ids from kind and base-36 time, distinct within one millisecond', () => {
    const now = 1_765_000_000_000;
    const base = `deviceConnected-${now.toString(36)}`;
    expect(base).toHaveLength('deviceConnected-'.length + 8);
    expect(newRuleId('deviceConnected', now)).toBe(base);
    expect(newRuleId('deviceConnected', now, [base])).toBe(`${base}-2`);
    expect(newRuleId('deviceConnected', now, [base, `${base}-2`])).toBe(`${base}-3`);
    const first = newRule('powerAlert', [], now);
    const second = newRule('powerAlert', [first], now);
    const third = newRule('powerAlert', [first, second], now);
    expect(new Set([first.id, second.id, third.id]).size).toBe(3);
    expect(first).toEqual({ id: first.id, trigger: { kind: 'powerAlert' }, deviceFilter: null, channel: 'toast', enabled: true });
  });

  it.each([
    [{ kind: 'specificDeviceSeen', deviceId: '' }, false, 'Bestimmtes Gerät erscheint: kein Gerät gewählt'],
    [{ kind: 'specificDeviceSeen', deviceId: '   ' }, false, 'Bestimmtes Gerät erscheint: <   >'],
    [{ kind: 'specificDeviceSeen', deviceId: 'dev-1' }, true, 'Bestimmtes Gerät erscheint: <dev-1>'],
    [{ kind: 'trafficThreshold', bytesPerS: 0 }, false, 'Durchsatz über Schwelle: 0 Byte/s'],
    [{ kind: 'trafficThreshold', bytesPerS: 10_000_000 }, true, 'Durchsatz über Schwelle: 10000000 Byte/s'],
    [{ kind: 'diagnosticFinding', minSeverity: 'warning' }, true, 'Diagnose-Befund ab warning'],
    [{ kind: 'deviceDisconnected' }, true, 'Gerät abgezogen'],
  ] as Array<[NotificationRule['trigger'], boolean, string]>)('%j', (trigger, complete, summary) => {
    const r = rule(trigger);
    expect(isRuleComplete(r)).toBe(complete);
    expect(ruleSummary(r, (id) => `<${id}>`)).toBe(summary);
  });

  it('summarises in English', () => {
    setLanguage('en');
    expect(ruleSummary(rule({ kind: 'diagnosticFinding', minSeverity: 'error' }), String)).toBe('Diagnostics finding from error');
    expect(ruleSummary(rule({ kind: 'trafficThreshold', bytesPerS: 5 }), String)).toBe('Throughput above threshold: 5 bytes/s');
  });
});

describe('update hint', () => {
  it.each([
    [null, false, 'Noch nicht nachgesehen.'],
    [{ state: 'upToDate', current: '1.0.0' }, false, 'Version 1.0.0 ist die neueste.'],
    [
      { state: 'available', current: '1.0.0', version: '1.1.0', notes: null },
      false,
      'Version 1.1.0 steht bereit; installiert ist 1.0.0.',
    ],
    [
      { state: 'available', current: '1.0.0', version: '1.1.0', notes: null },
      true,
      'Version 1.1.0 wurde angeboten, aber zurückgewiesen; installiert bleibt 1.0.0.',
    ],
  ] as const)('%j withdrawn %s', (status, withdrawn, text) => {
    expect(updateHint(status, withdrawn)).toBe(text);
  });
});

describe('scroll-spy', () => {
  // Sections at 0, 900, 1800, 2600 and two short ones at 3000 and 3200; the area is
  // 800 high and the content 3400, so it scrolls to 2600 at most.
  const tops = [0, 900, 1800, 2600, 3000, 3200];
  const at = (scrollTop: number) => activeSectionIndex(tops, { scrollTop, clientHeight: 800, scrollHeight: 3400 });
  it.each([
    { scrollTop: 0, marked: 0, why: 'the top: the first' },
    { scrollTop: 950, marked: 1, why: 'the section at the top of the area' },
    { scrollTop: 1799.5, marked: 2, why: 'a section jumped to, rounded half a pixel short' },
    { scrollTop: 2300, marked: 3, why: 'nearing the end, the line has moved down to a section below the top' },
    { scrollTop: 2450, marked: 4, why: 'the second-last, before the end' },
    { scrollTop: 2600, marked: 5, why: 'the bottom: the last' },
  ])('at $scrollTop: $why', ({ scrollTop, marked }) => {
    expect(at(scrollTop)).toBe(marked);
  });

  it('marks each of the last sections in turn while scrolling to the bottom', () => {
    const seen = new Set<number>();
    for (let y = 0; y <= 2600; y += 10) seen.add(at(y));
    expect([...seen]).toEqual([0, 1, 2, 3, 4, 5]);
  });
});
