// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { device, flush, hub, scriptedBackend, snapshot } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { DiagnosticsView } from './DiagnosticsView';
import { useDiagnosticsStore } from './diagnosticsStore';
import type { DiagnosticFinding, DiagnosticsView as ViewData } from '../../shell/wire.gen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const appInitial = useAppStore.getState();
const diagInitial = useDiagnosticsStore.getState();
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  useAppStore.setState(
    { ...appInitial, snapshot: snapshot(1, [hub('root', [[1, device({ stableId: 'cam', product: '<b>x</b>&"\'\u202E' })]])]) },
    true,
  );
  useDiagnosticsStore.setState(diagInitial, true);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setLanguage('de');
});

const finding = (over: Partial<DiagnosticFinding>): DiagnosticFinding => ({
  id: 1,
  ruleId: 'D-006',
  severity: 'warning',
  state: 'active',
  confidence: 'medium',
  recommendationKey: 'diag.rec.d006',
  deviceId: 'cam',
  portKey: null,
  firstSeenMs: Date.now() - 600_000,
  lastSeenMs: Date.now() - 120_000,
  occurrences: 2,
  evidence: [{ description: 'Port liefert 100 mA', quality: 'derived', source: 'computed' }],
  ...over,
});

const data = (findings: DiagnosticFinding[], lastRunMs = 0): ViewData => ({
  findings,
  counts: [['warning', 2]],
  scope: {
    rules: [
      { ruleId: 'D-013', name: 'Traffic-Sättigung', outcome: 'skipped', missing: 'traffic', findings: 0 },
      { ruleId: 'D-001', name: 'Speed', outcome: 'evaluated', missing: null, findings: 0 },
    ],
    evaluated: 1,
    skipped: 1,
    complete: false,
    durationUs: 0,
    rulePanics: 1,
    lastRunMs,
  },
});

const text = () => container.textContent ?? '';
const button = (label: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

describe('diagnostics view', () => {
  it('lists findings with the device name as text, keeps a selected finding in the detail when filtered out', async () => {
    const findings = [finding({ id: 1 }), finding({ id: 2, ruleId: 'D-017', state: { snoozed: { untilMs: Date.now() - 1 } } })];
    scriptedBackend({ diagnostics_list: () => data(findings) });
    act(() => root.render(<DiagnosticsView />));
    await act(flush);
    expect(container.querySelector('main b, section b')).toBeNull();
    expect(text()).toContain('<b>x</b>&"\'\u202E');
    expect(text()).toContain('vor 2 min');
    expect(text()).toContain('Noch kein Lauf — „Jetzt prüfen“ startet einen.');
    expect(text()).toContain('1 von 2 Regeln ausgewertet');
    expect(text()).toContain('D-013Traffic-Sättigung — nicht geprüft — es liefen keine Durchsatzmessungen');
    expect(text()).toContain('1 Regel(n) sind in dieser Sitzung mit einem Fehler ausgestiegen');
    // the expired snooze counts as open and offers "Watch again"
    const items = () => [...container.querySelectorAll('ul[aria-label="Befunde"] button')];
    expect(items()).toHaveLength(2);
    act(() => (items()[1] as HTMLButtonElement).click());
    expect(text()).toContain('2× gesehen · zurückgestellt (Frist abgelaufen)');
    expect(button('Wieder beobachten')).toBeTruthy();
    expect(button('Stummschalten')).toBeUndefined();
    // filtered out of the list, still in the detail card
    act(() => useDiagnosticsStore.getState().setFilter({ query: 'D-006' }));
    expect(items()).toHaveLength(1);
    expect(container.querySelector('section[aria-label="Befund D-017"]')).not.toBeNull();
    // a reload without it empties the card
    act(() => useDiagnosticsStore.setState({ data: data([finding({ id: 1 })], 1) }));
    expect(text()).toContain('Wählen Sie einen Befund, um seine Datengrundlage zu sehen.');
    expect(text()).not.toContain('Noch kein Lauf');
  });

  it('reloads on every new snapshot while shown, and shows a rejection above the basic status', async () => {
    let fail = false;
    const backend = scriptedBackend({
      diagnostics_list: () => {
        if (fail) throw 'Diagnose nicht bereit.';
        return data([finding({})]);
      },
    });
    act(() => root.render(<DiagnosticsView />));
    await act(flush);
    fail = true;
    act(() => useAppStore.setState({ snapshot: snapshot(2) }));
    await act(flush);
    expect(backend.calls.filter((c) => c.cmd === 'diagnostics_list')).toHaveLength(2);
    expect(text()).toContain('Diagnose nicht lesbar');
    expect(text()).toContain('Diagnose nicht bereit.');
    // the findings stay on screen
    expect(container.querySelectorAll('ul[aria-label="Befunde"] button')).toHaveLength(1);
    expect(text()).toContain('Keine Auffälligkeiten im Basisstatus');
  });
});
