import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { device, hub, snapshot } from '../../../tests/helpers';
import {
  ageText,
  basicStatusEntries,
  findingDeviceName,
  isClosed,
  ruleReason,
  scopeLine,
  severityCount,
  shownFindings,
  START_FILTER,
  stateText,
} from './model';
import { PORT_STATUS_PROBLEM_TEXTS, RECOMMENDATION_TEXTS, recommendationText } from './vocabulary';
import type { DiagnosticFinding } from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

const NOW = 1_800_000_000_000;

function finding(over: Partial<DiagnosticFinding> = {}): DiagnosticFinding {
  return {
    id: 1,
    ruleId: 'D-005',
    severity: 'error',
    state: 'active',
    confidence: 'high',
    recommendationKey: 'diag.rec.d005',
    deviceId: 'usb:05ac:12a8:SN1',
    portKey: null,
    firstSeenMs: NOW - 5000,
    lastSeenMs: NOW - 1000,
    occurrences: 1,
    evidence: [{ description: 'Port 2 meldet Überstrom', quality: 'reported', source: 'iokit' }],
    ...over,
  };
}

describe('open and closed findings', () => {
  it.each([
    ['active', false],
    ['resolved', true],
    ['dismissed', true],
    [{ snoozed: { untilMs: NOW + 1 } }, true],
    [{ snoozed: { untilMs: NOW - 1 } }, false],
  ] as const)('%o closed: %s', (state, closed) => {
    expect(isClosed(state, NOW)).toBe(closed);
  });

  it('filters by closed state, severity, device and search text in the backend order', () => {
    const list = [
      finding({ id: 1, severity: 'critical', ruleId: 'D-004' }),
      finding({ id: 2, state: 'dismissed' }),
      finding({
        id: 3,
        severity: 'warning',
        deviceId: null,
        ruleId: 'A3',
        evidence: [{ description: 'Hub 80 %', quality: 'derived', source: 'computed' }],
      }),
      finding({ id: 4, state: { snoozed: { untilMs: NOW - 5 } }, deviceId: 'usb:dead:beef:x' }),
    ];
    const ids = (f: Partial<typeof START_FILTER>) => shownFindings(list, { ...START_FILTER, ...f }, NOW).map((x) => x.id);
    expect(ids({})).toEqual([1, 3, 4]);
    expect(ids({ includeClosed: true })).toEqual([1, 2, 3, 4]);
    expect(ids({ severity: 'error' })).toEqual([4]);
    expect(ids({ deviceId: 'usb:dead:beef:x' })).toEqual([4]);
    expect(ids({ query: '  HUB 80 ' })).toEqual([3]);
    expect(ids({ query: 'dead:beef' })).toEqual([4]);
    expect(ids({ query: 'a3' })).toEqual([3]);
    // a device's name is not searched unless it is in the evidence
    expect(ids({ query: 'Stick' })).toEqual([]);
  });

  it('reads counts by severity with 0 for a missing pair', () => {
    expect(
      severityCount(
        [
          ['error', 3],
          ['info', 1],
        ],
        'error',
      ),
    ).toBe(3);
    expect(severityCount([['error', 3]], 'critical')).toBe(0);
  });
});

describe('texts', () => {
  it.each([
    [0, 'gerade eben', 'just now'],
    [59_499, 'gerade eben', 'just now'],
    [60_000, 'vor 1 min', '1 min ago'],
    [89 * 60_000, 'vor 1 h', '1 h ago'],
    [3_599_000, 'vor 60 min', '60 min ago'],
    [36 * 3_600_000, 'vor 2 d', '2 d ago'],
    [-5000, 'gerade eben', 'just now'],
  ])('age of %s ms', (ago, de, en) => {
    expect(ageText(NOW - ago, NOW)).toBe(de);
    setLanguage('en');
    expect(ageText(NOW - ago, NOW)).toBe(en);
  });

  it('names every state, an expired snooze included', () => {
    expect(stateText('active', NOW)).toBe('aktiv');
    expect(stateText('resolved', NOW)).toBe('behoben');
    expect(stateText('dismissed', NOW)).toBe('stummgeschaltet');
    expect(stateText({ snoozed: { untilMs: NOW - 1 } }, NOW)).toBe('zurückgestellt (Frist abgelaufen)');
    expect(stateText({ snoozed: { untilMs: NOW + 86_400_000 } }, NOW)).toMatch(/^zurückgestellt bis \d/);
    setLanguage('en');
    expect(stateText('dismissed', NOW)).toBe('muted');
    expect(stateText({ snoozed: { untilMs: NOW - 1 } }, NOW)).toBe('snoozed (period expired)');
  });

  it.each([
    [{ outcome: 'disabled', missing: null }, 'in dieser Sitzung abgeschaltet (Regelfehler)'],
    [{ outcome: 'skipped', missing: null }, 'nicht geprüft'],
    [{ outcome: 'skipped', missing: 'traffic' }, 'nicht geprüft — es liefen keine Durchsatzmessungen'],
    [{ outcome: 'skipped', missing: 'events' }, 'nicht geprüft — noch keine Ereignisse beobachtet'],
    [{ outcome: 'skipped', missing: 'usb4' }, 'nicht geprüft — usb4 fehlt'],
  ])('rule reason %o', (rule, text) => {
    expect(ruleReason(rule)).toBe(text);
  });

  it('writes the scope line with run time and duration only when known', () => {
    const scope = {
      rules: [{}, {}, {}] as never,
      evaluated: 2,
      skipped: 1,
      complete: false,
      durationUs: 0,
      rulePanics: 0,
      lastRunMs: 0,
    };
    expect(scopeLine(scope)).toBe('2 von 3 Regeln ausgewertet');
    setLanguage('en');
    expect(scopeLine({ ...scope, durationUs: 2_600, lastRunMs: NOW })).toMatch(
      /^2 of 3 rules evaluated · last \d\d:\d\d:\d\d · 3 ms$/,
    );
  });

  it('speaks of macOS, not of another system', () => {
    for (const lang of ['de', 'en'] as const) {
      setLanguage(lang);
      const all = [...Object.values(RECOMMENDATION_TEXTS()), ...Object.values(PORT_STATUS_PROBLEM_TEXTS())].join('\n');
      expect(all).not.toMatch(/Windows|Geräte-Manager|Device Manager|Registry|registry|Selective/);
      expect(Object.keys(RECOMMENDATION_TEXTS())).toHaveLength(22);
    }
    setLanguage('de');
    expect(recommendationText('diag.rec.d008')).toMatch(/siehe den Hinweis zum Leerlauf\.$/);
    expect(recommendationText('diag.rec.d009_43')).toMatch(/^macOS hat das Gerät gestoppt \(Code 43\)/);
    expect(PORT_STATUS_PROBLEM_TEXTS().deviceFailedEnumeration).toBe('macOS konnte das Gerät nicht enumerieren.');
    expect(recommendationText('diag.rec.unknown')).toBeNull();
    expect(recommendationText(null)).toBeNull();
  });
});

describe('basic status', () => {
  it('lists device problem codes first, then port errors through the hub tree, skipping code 45', () => {
    const broken = device({ stableId: 'cam', product: 'Kamera', problemCode: 43 });
    const gone = device({ stableId: 'old', problemCode: 45 });
    const fine = device({ stableId: 'ok', problemCode: 0 });
    const inner = hub(
      'h1',
      [
        [1, null],
        [3, null],
      ],
      'c1',
      [2],
    );
    inner.ports[1] = { ...inner.ports[1], status: 'deviceNotEnoughPower' } as never;
    const hubDevice = device({ stableId: 'hub', childHub: inner });
    const root = hub('root', [
      [1, broken],
      [2, hubDevice],
      [3, gone],
      [4, fine],
    ]);
    root.ports[0] = { ...root.ports[0], status: 'deviceCausedOvercurrent' } as never;
    root.ports[3] = { ...root.ports[3], status: 'deviceConnected' } as never;
    const snap = snapshot(1, [root]);
    const entries = basicStatusEntries(snap);
    expect(entries.map((e) => [e.key, e.title, e.detail, e.place, e.severity])).toEqual([
      ['problem-cam', 'Kamera', 'macOS meldet Problemcode 43 für dieses Gerät.', 'Port 1', 'error'],
      ['port-c1-1', 'Port 1 meldet einen Fehler', 'Der Port hat wegen Überstrom abgeschaltet.', 'Controller 1', 'error'],
      [
        'port-c1-2.3',
        'Port 2.3 meldet einen Fehler',
        'Das Gerät fordert mehr Strom an, als der Port bereitstellt.',
        'Controller 1',
        'warning',
      ],
    ]);
    expect(basicStatusEntries(null)).toEqual([]);
  });

  it('names a finding device from the snapshot, else by its id, else System', () => {
    const snap = snapshot(1, [hub('root', [[1, device({ stableId: 'kb', product: 'Tastatur' })]])]);
    expect(findingDeviceName('kb', snap)).toBe('Tastatur');
    expect(findingDeviceName('usb:gone', snap)).toBe('usb:gone');
    expect(findingDeviceName(null, snap)).toBe('System');
  });
});
