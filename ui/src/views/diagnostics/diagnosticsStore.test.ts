import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import { useDiagnosticsStore } from './diagnosticsStore';
import type { AssistantView, DiagnosticsView } from '../../shell/wire.gen';

const initial = useDiagnosticsStore.getState();
beforeEach(() => useDiagnosticsStore.setState(initial, true));

const view = (n: number): DiagnosticsView => ({
  findings: Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    ruleId: 'D-001',
    severity: 'warning',
    state: 'active',
    confidence: 'medium',
    recommendationKey: null,
    deviceId: null,
    portKey: null,
    firstSeenMs: 0,
    lastSeenMs: 0,
    occurrences: 1,
    evidence: [],
  })),
  counts: [['warning', n]],
  scope: { rules: [], evaluated: 0, skipped: 0, complete: true, durationUs: 0, rulePanics: 0, lastRunMs: 0 },
});

const step = (name: AssistantView['step']): AssistantView => ({
  step: name,
  symptom: 'powerIssue',
  deviceId: null,
  instruction: null,
  action: null,
  findings: [],
  notChecked: [],
  stepsTaken: [],
  abortReason: null,
  nothingFound: '',
});

describe('diagnostics store', () => {
  it('keeps the data of an earlier load when a later one is rejected, and clears the error on success', async () => {
    let fail = false;
    scriptedBackend({
      diagnostics_list: () => {
        if (fail) throw 'Diagnose nicht bereit.';
        return view(2);
      },
      diagnostics_run_now: () => view(3),
    });
    await useDiagnosticsStore.getState().load();
    expect(useDiagnosticsStore.getState()).toMatchObject({ loadState: 'ready', error: null });
    fail = true;
    await useDiagnosticsStore.getState().load();
    expect(useDiagnosticsStore.getState()).toMatchObject({ loadState: 'error', error: 'Diagnose nicht bereit.' });
    expect(useDiagnosticsStore.getState().data?.findings).toHaveLength(2);
    await useDiagnosticsStore.getState().runNow();
    expect(useDiagnosticsStore.getState().error).toBeNull();
    expect(useDiagnosticsStore.getState().data?.findings).toHaveLength(3);
  });

  it('sends the state with its days and reloads; a rejection only sets the error', async () => {
    let refuse = false;
    const backend = scriptedBackend({
      diagnostics_set_state: () => {
        if (refuse) throw 'Befund nicht gefunden.';
        return null;
      },
      diagnostics_list: () => view(1),
    });
    const s = useDiagnosticsStore.getState();
    await s.setState(7, 'snoozed', 1);
    await s.setState(7, 'snoozed', 7);
    await s.setState(7, 'dismissed');
    await s.setState(7, 'active');
    expect(backend.calls.filter((c) => c.cmd === 'diagnostics_set_state').map((c) => c.args)).toEqual([
      { findingId: 7, stateName: 'snoozed', snoozeDays: 1 },
      { findingId: 7, stateName: 'snoozed', snoozeDays: 7 },
      { findingId: 7, stateName: 'dismissed', snoozeDays: null },
      { findingId: 7, stateName: 'active', snoozeDays: null },
    ]);
    expect(backend.calls.filter((c) => c.cmd === 'diagnostics_list')).toHaveLength(4);
    refuse = true;
    await s.setState(8, 'active');
    expect(useDiagnosticsStore.getState().error).toBe('Befund nicht gefunden.');
    expect(backend.calls.filter((c) => c.cmd === 'diagnostics_list')).toHaveLength(4);
  });

  it('walks the assistant and reloads the findings after the interactive step', async () => {
    const backend = scriptedBackend({
      diagnostics_assistant_start: () => step('pickDevice'),
      diagnostics_assistant_pick_device: () => step('interactive'),
      diagnostics_assistant_continue: () => step('summary'),
      diagnostics_assistant_abort: () => null,
      diagnostics_list: () => view(0),
    });
    const s = useDiagnosticsStore.getState();
    await s.startAssistant('powerIssue');
    expect(useDiagnosticsStore.getState().assistant?.step).toBe('pickDevice');
    await s.pickDevice('usb:1');
    expect(useDiagnosticsStore.getState().assistant?.step).toBe('interactive');
    await s.continueAssistant(false);
    expect(useDiagnosticsStore.getState().assistant?.step).toBe('summary');
    expect(backend.calls.map((c) => c.cmd)).toEqual([
      'diagnostics_assistant_start',
      'diagnostics_assistant_pick_device',
      'diagnostics_assistant_continue',
      'diagnostics_list',
    ]);
    expect(backend.calls[2].args).toEqual({ performed: false });
    await s.abortAssistant();
    expect(useDiagnosticsStore.getState().assistant).toBeNull();
  });

  it('shows a rejected step as the error and keeps the assistant where it was', async () => {
    scriptedBackend({
      diagnostics_assistant_start: () => step('pickDevice'),
      diagnostics_assistant_pick_device: () => {
        throw 'Es läuft kein Ablauf.';
      },
    });
    await useDiagnosticsStore.getState().startAssistant('notRecognized');
    await useDiagnosticsStore.getState().pickDevice('x');
    expect(useDiagnosticsStore.getState()).toMatchObject({ error: 'Es läuft kein Ablauf.', assistant: { step: 'pickDevice' } });
    useDiagnosticsStore.getState().closeAssistant();
    expect(useDiagnosticsStore.getState().assistant).toBeNull();
  });
});
