import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, scriptedBackend } from '../../../tests/helpers';
import { historyClock, TIMELINE_START, useHistoryStore } from './historyStore';
import { NOW, obs, recorded } from './testRows';

const initial = useHistoryStore.getState();

beforeEach(() => {
  useHistoryStore.setState(initial, true);
  historyClock.now = () => NOW;
});

describe('history store: recorded devices', () => {
  it('shows loading only before the first list, and keeps the list on a failed refresh', async () => {
    let answer: unknown = [recorded({ deviceId: 'a' })];
    scriptedBackend({
      history_recorded: () => {
        if (answer instanceof Error) throw 'Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.';
        return answer;
      },
    });
    const first = useHistoryStore.getState().loadRecorded();
    expect(useHistoryStore.getState().recordedState).toBe('loading');
    await first;
    expect(useHistoryStore.getState()).toMatchObject({ recordedState: 'ready', recordedAtMs: NOW });
    const refresh = useHistoryStore.getState().loadRecorded();
    expect(useHistoryStore.getState().recordedState).toBe('ready');
    await refresh;
    answer = new Error();
    await useHistoryStore.getState().loadRecorded();
    expect(useHistoryStore.getState()).toMatchObject({
      recordedState: 'error',
      recordedError: 'Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.',
    });
    expect(useHistoryStore.getState().recorded.map((r) => r.deviceId)).toEqual(['a']);
  });

  it('keeps the rows a refresh did not change, so only changed rows are drawn again', async () => {
    let answer = [recorded({ deviceId: 'a' }), recorded({ deviceId: 'b', openSinceMs: null })];
    scriptedBackend({ history_recorded: () => answer.map((row) => ({ ...row })) });
    await useHistoryStore.getState().loadRecorded();
    const first = useHistoryStore.getState().recorded;
    await useHistoryStore.getState().loadRecorded();
    // an answer equal in every field keeps the list itself
    expect(useHistoryStore.getState().recorded).toBe(first);
    answer = [recorded({ deviceId: 'c' }), answer[0], { ...answer[1], totalConnections: 7 }];
    await useHistoryStore.getState().loadRecorded();
    const [c, a, b] = useHistoryStore.getState().recorded;
    expect([c.deviceId, a.deviceId, b.deviceId]).toEqual(['c', 'a', 'b']);
    expect(a).toBe(first[0]);
    expect(b).not.toBe(first[1]);
    expect(b.totalConnections).toBe(7);
  });

  it('applies only the newest answer', async () => {
    const slow = deferred<unknown>();
    let n = 0;
    scriptedBackend({ history_recorded: () => (++n === 1 ? slow.promise : [recorded({ deviceId: 'new' })]) });
    const older = useHistoryStore.getState().loadRecorded();
    await useHistoryStore.getState().loadRecorded();
    slow.resolve([recorded({ deviceId: 'old' })]);
    await older;
    expect(useHistoryStore.getState().recorded.map((r) => r.deviceId)).toEqual(['new']);
  });

  it('re-reads unfolded devices still listed and folds the ones that are gone', async () => {
    const backend = scriptedBackend({
      history_recorded: () => [recorded({ deviceId: 'a' })],
      history_device_sessions: ({ deviceId }) => [obs({ deviceId: deviceId as string })],
    });
    useHistoryStore.setState({
      sessions: { a: { loading: false, rows: [], error: null }, gone: { loading: false, rows: [], error: null } },
    });
    await useHistoryStore.getState().loadRecorded();
    await flush();
    expect(Object.keys(useHistoryStore.getState().sessions)).toEqual(['a']);
    expect(useHistoryStore.getState().sessions.a.rows).toHaveLength(1);
    expect(backend.calls.filter((c) => c.cmd === 'history_device_sessions').map((c) => c.args)).toEqual([{ deviceId: 'a' }]);
  });
});

describe('history store: connections of one device', () => {
  it('keeps old rows while refreshing, writes an error without rows, and drops answers for a folded device', async () => {
    const gate = deferred<unknown>();
    scriptedBackend({ history_device_sessions: () => gate.promise });
    useHistoryStore.setState({ sessions: { a: { loading: false, rows: [obs()], error: null } } });
    const loading = useHistoryStore.getState().loadSessions('a');
    expect(useHistoryStore.getState().sessions.a).toMatchObject({ loading: true, error: null });
    expect(useHistoryStore.getState().sessions.a.rows).toHaveLength(1);
    gate.reject('Die Datenbank ist gesperrt.');
    await loading;
    expect(useHistoryStore.getState().sessions.a).toEqual({ loading: false, rows: null, error: 'Die Datenbank ist gesperrt.' });

    const late = deferred<unknown>();
    scriptedBackend({ history_device_sessions: () => late.promise });
    const pending = useHistoryStore.getState().loadSessions('b');
    useHistoryStore.getState().closeSessions('b');
    late.resolve([obs()]);
    await pending;
    expect('b' in useHistoryStore.getState().sessions).toBe(false);
  });
});

describe('history store: timeline', () => {
  it('keeps the last chart while reading, drops stale answers and resets on a rejection', async () => {
    const gates = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    scriptedBackend({ history_timeline: () => gates[n++].promise });
    useHistoryStore.setState({ timeline: { ...TIMELINE_START, loaded: true, sessions: [obs()] } });
    const a = useHistoryStore.getState().loadTimeline(0, 10);
    expect(useHistoryStore.getState().timeline).toMatchObject({ loading: true, loaded: true });
    const b = useHistoryStore.getState().loadTimeline(5, 20);
    gates[1].resolve({ sessions: [obs({ observationId: 9 })], truncated: true });
    await b;
    gates[0].resolve({ sessions: [], truncated: false });
    await a;
    expect(useHistoryStore.getState().timeline).toMatchObject({
      loading: false,
      loaded: true,
      fromMs: 5,
      toMs: 20,
      truncated: true,
    });
    expect(useHistoryStore.getState().timeline.sessions.map((s) => s.observationId)).toEqual([9]);

    scriptedBackend({
      history_timeline: () => {
        throw 'Zeitraum ungültig.';
      },
    });
    await useHistoryStore.getState().loadTimeline(1, 2);
    expect(useHistoryStore.getState().timeline).toEqual({ ...TIMELINE_START, fromMs: 1, toMs: 2, error: 'Zeitraum ungültig.' });
  });
});

describe('history store: forgetting and reset', () => {
  it('returns the refusal and changes nothing', async () => {
    const refusal =
      'Dieses Gerät ist gerade angeschlossen. Solange es steckt, trägt Kalvera es sofort wieder ein — bitte erst abziehen und dann löschen.';
    scriptedBackend({
      history_forget_device: () => {
        throw refusal;
      },
    });
    useHistoryStore.setState({ recorded: [recorded({ deviceId: 'a' })] });
    expect(await useHistoryStore.getState().forgetDevice('a')).toBe(refusal);
    expect(useHistoryStore.getState().recorded).toHaveLength(1);
  });

  it('removes the device everywhere at once and ignores answers still in flight', async () => {
    const list = deferred<unknown>();
    const range = deferred<unknown>();
    scriptedBackend({
      history_forget_device: () => null,
      history_recorded: () => list.promise,
      history_timeline: () => range.promise,
    });
    useHistoryStore.setState({
      recorded: [recorded({ deviceId: 'a' }), recorded({ deviceId: 'b' })],
      recordedState: 'ready',
      sessions: { a: { loading: false, rows: [obs()], error: null } },
      timeline: { ...TIMELINE_START, loaded: true, sessions: [obs({ deviceId: 'a' }), obs({ deviceId: 'b' })] },
    });
    const reading = useHistoryStore.getState().loadRecorded();
    const ranging = useHistoryStore.getState().loadTimeline(0, 1);
    expect(await useHistoryStore.getState().forgetDevice('a')).toBeNull();
    list.resolve([recorded({ deviceId: 'a' }), recorded({ deviceId: 'b' })]);
    range.resolve({ sessions: [obs({ deviceId: 'a' })], truncated: false });
    await reading;
    await ranging;
    const s = useHistoryStore.getState();
    expect(s.recorded.map((r) => r.deviceId)).toEqual(['b']);
    expect(s.sessions).toEqual({});
    expect(s.timeline.loading).toBe(false);
    expect(s.timeline.sessions.map((r) => r.deviceId)).toEqual(['b']);
  });

  it('resetRecorded empties everything and outruns answers in flight', async () => {
    const list = deferred<unknown>();
    scriptedBackend({ history_recorded: () => list.promise });
    useHistoryStore.setState({
      recorded: [recorded()],
      recordedState: 'ready',
      sessions: { a: { loading: false, rows: [], error: null } },
    });
    const reading = useHistoryStore.getState().loadRecorded();
    useHistoryStore.getState().resetRecorded();
    list.resolve([recorded()]);
    await reading;
    expect(useHistoryStore.getState()).toMatchObject({
      recorded: [],
      recordedState: 'idle',
      recordedError: null,
      sessions: {},
      timeline: TIMELINE_START,
    });
  });
});
