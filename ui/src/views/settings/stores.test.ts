import { beforeEach, describe, expect, it } from 'vitest';
import { resetConfigSavesForTests, useConfigStore } from '../../stores/configStore';
import { resetUpdateCheckForTests, useUpdateStore } from '../../stores/updateStore';
import { setLanguage } from '../../shell/i18n';
import { appConfig, deferred, flush, scriptedBackend } from '../../../tests/helpers';
import { newRule, withConfigValue } from './logic';
import { resetNotifyStoreForTests, useNotifyStore } from '../../stores/notifyStore';
import type { NotificationRule } from '../../shell/wire.gen';

const configInitial = useConfigStore.getState();

beforeEach(() => {
  setLanguage('de');
  useConfigStore.setState(configInitial, true);
  resetConfigSavesForTests();
  resetNotifyStoreForTests();
  resetUpdateCheckForTests();
});

/** A backend whose every call of `command` waits until the test settles its answer. */
function heldAnswers(command: string) {
  const answers: Array<ReturnType<typeof deferred<unknown>>> = [];
  const backend = scriptedBackend({
    [command]: () => {
      const answer = deferred<unknown>();
      answers.push(answer);
      return answer.promise;
    },
  });
  return { answers, backend };
}

describe('configuration saves are numbered', () => {
  const start = appConfig({ monitoring: { event_debounce_ms: 300 }, power: { alerts_enabled: true } });

  function twoSaves() {
    const { answers, backend } = heldAnswers('set_config');
    useConfigStore.setState({ config: structuredClone(start), loaded: true });
    const { update } = useConfigStore.getState();
    const first = update(withConfigValue('monitoring.event_debounce_ms', 400), {
      key: 'monitoring.event_debounce_ms',
      label: 'E',
    });
    const second = update(withConfigValue('power.alerts_enabled', false), { key: 'power.alerts_enabled', label: 'P' });
    return { backend, answers, first, second };
  }

  it('sends each change on top of the ones still open', async () => {
    const { backend, answers } = twoSaves();
    await flush();
    expect(backend.calls.map((c) => c.args.config)).toEqual([
      appConfig({ monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: true } }),
      appConfig({ monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: false } }),
    ]);
    answers.forEach((a) => a.resolve({ config: {}, problems: [] }));
  });

  it('never lets an older answer overwrite a newer change', async () => {
    const { answers, first, second } = twoSaves();
    await flush();
    const both = { monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: false } };
    // the newer answer arrives first, the older one after it
    answers[1].resolve({ config: both, problems: ['b'] });
    await second;
    answers[0].resolve({ config: { monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: true } }, problems: ['a'] });
    expect(await first).toEqual({ ok: true });
    expect(useConfigStore.getState()).toMatchObject({ config: both, problems: ['b'], busy: false });
  });

  it('ignores an older answer while a newer save is open, then applies the newest', async () => {
    const { answers, first, second } = twoSaves();
    await flush();
    answers[0].resolve({ config: { stale: true }, problems: ['old'] });
    await first;
    expect(useConfigStore.getState().config).toEqual(
      appConfig({ monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: false } }),
    );
    expect(useConfigStore.getState().busy).toBe(true);
    answers[1].resolve({ config: { fresh: true }, problems: [] });
    await second;
    expect(useConfigStore.getState()).toMatchObject({ config: { fresh: true }, problems: [], busy: false });
  });

  it('a failed newest save falls back to the newest confirmed state, not to what it saw', async () => {
    const { answers, first, second } = twoSaves();
    await flush();
    const afterFirst = { monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: true } };
    answers[0].resolve({ config: afterFirst, problems: [] });
    await first;
    answers[1].reject('Platte voll');
    expect(await second).toEqual({ ok: false, message: 'Platte voll' });
    expect(useConfigStore.getState()).toMatchObject({
      config: afterFirst,
      saveError: { key: 'power.alerts_enabled', label: 'P', message: 'Platte voll' },
    });
  });

  it('an older failure leaves the newer change on screen', async () => {
    const { answers, first, second } = twoSaves();
    await flush();
    answers[0].reject('nein');
    expect(await first).toEqual({ ok: false, message: 'nein' });
    expect(useConfigStore.getState().config).toEqual(
      appConfig({ monitoring: { event_debounce_ms: 400 }, power: { alerts_enabled: false } }),
    );
    answers[1].resolve({ config: { done: 1 }, problems: [] });
    await second;
    expect(useConfigStore.getState().config).toEqual({ done: 1 });
  });

  it('a single failed save puts the previous configuration back', async () => {
    scriptedBackend({ set_config: () => Promise.reject('kaputt') });
    useConfigStore.setState({ config: structuredClone(start), loaded: true });
    const result = await useConfigStore.getState().update(withConfigValue('monitoring.event_debounce_ms', 500));
    expect(result).toEqual({ ok: false, message: 'kaputt' });
    expect(useConfigStore.getState()).toMatchObject({ config: start, saveError: { key: null, label: null, message: 'kaputt' } });
  });
});

describe('notify store', () => {
  const ruleA: NotificationRule = {
    id: 'a',
    trigger: { kind: 'deviceConnected' },
    deviceFilter: null,
    channel: 'toast',
    enabled: true,
  };

  it('loads all four parts together, once', async () => {
    const backend = scriptedBackend({
      notify_rules: () => [ruleA],
      get_ui_settings: () => ({ closeToTray: true, overviewLayout: null, columnSets: null }),
      tray_state: () => ({ enabled: true, paused: true }),
      autostart_state: () => true,
    });
    await Promise.all([useNotifyStore.getState().load(), useNotifyStore.getState().load()]);
    await useNotifyStore.getState().load();
    expect(backend.calls.map((c) => c.cmd).sort()).toEqual(['autostart_state', 'get_ui_settings', 'notify_rules', 'tray_state']);
    expect(useNotifyStore.getState()).toMatchObject({
      rules: [ruleA],
      settings: { closeToTray: true },
      tray: { enabled: true, paused: true },
      autostart: true,
      trayAtLoad: true,
      loaded: true,
      error: null,
    });
  });

  it('a failed part leaves its initial value, keeps the others, and the load is not retried', async () => {
    const backend = scriptedBackend({
      notify_rules: () => [ruleA],
      get_ui_settings: () => Promise.reject('Ohne Datenbank lässt sich keine Einstellung merken.'),
      tray_state: () => ({ enabled: true, paused: true }),
      autostart_state: () => true,
    });
    await useNotifyStore.getState().load();
    await useNotifyStore.getState().load();
    expect(backend.calls).toHaveLength(4);
    expect(useNotifyStore.getState()).toMatchObject({
      rules: [ruleA],
      settings: { closeToTray: false },
      trayAtLoad: false,
      loaded: true,
      error: 'Ohne Datenbank lässt sich keine Einstellung merken.',
    });
  });

  it('shows a rule list at once and puts the previous one back on rejection', async () => {
    const answer = deferred<unknown>();
    const backend = scriptedBackend({ notify_set_rules: () => answer.promise });
    useNotifyStore.setState({ rules: [ruleA] });
    const next = [ruleA, newRule('trafficThreshold', [ruleA], 1)];
    const saving = useNotifyStore.getState().saveRules(next);
    expect(useNotifyStore.getState().rules).toEqual(next);
    answer.reject('Ohne Datenbank lässt sich keine Einstellung merken.');
    await saving;
    expect(backend.calls[0].args).toEqual({ rules: next });
    expect(useNotifyStore.getState()).toMatchObject({
      rules: [ruleA],
      error: 'Ohne Datenbank lässt sich keine Einstellung merken.',
    });
  });

  it('sends rule lists one at a time, only the newest of those that waited, and keeps a waiting list when the sent one is refused', async () => {
    const { answers, backend } = heldAnswers('notify_set_rules');
    useNotifyStore.setState({ rules: [ruleA] });
    const one = [ruleA, newRule('trafficThreshold', [ruleA], 1)];
    const two = [...one, newRule('deviceConnected', one, 2)];
    const three = [...two, newRule('deviceDisconnected', two, 3)];
    const saving = [one, two, three].map((rules) => useNotifyStore.getState().saveRules(rules));
    await flush();
    // The first is on its way; the others wait, and the page shows the newest.
    expect(backend.calls.map((c) => c.args)).toEqual([{ rules: one }]);
    expect(useNotifyStore.getState().rules).toEqual(three);
    answers[0].reject('Die Datenbank ist belegt.');
    await flush();
    expect(backend.calls.map((c) => c.args)).toEqual([{ rules: one }, { rules: three }]);
    expect(useNotifyStore.getState()).toMatchObject({ rules: three, error: 'Die Datenbank ist belegt.' });
    answers[1].resolve(null);
    await Promise.all(saving);
    expect(backend.calls).toHaveLength(2);
    expect(useNotifyStore.getState().rules).toEqual(three);
  });

  it('close to tray sends text, and changes the flags only after success', async () => {
    let fail = false;
    const backend = scriptedBackend({ set_ui_setting: () => (fail ? Promise.reject('nein') : null) });
    useNotifyStore.setState({
      settings: { closeToTray: true, overviewLayout: null, columnSets: null },
      tray: { enabled: true, paused: false },
    });
    await useNotifyStore.getState().setCloseToTray(false);
    expect(backend.calls[0].args).toEqual({ key: 'ui.close_to_tray', value: 'false' });
    expect(useNotifyStore.getState()).toMatchObject({ settings: { closeToTray: false }, tray: { enabled: false } });
    fail = true;
    await useNotifyStore.getState().setCloseToTray(true);
    expect(backend.calls[1].args).toEqual({ key: 'ui.close_to_tray', value: 'true' });
    expect(useNotifyStore.getState()).toMatchObject({
      settings: { closeToTray: false },
      tray: { enabled: false },
      error: 'nein',
    });
  });

  it('pause records the answered flag; test notification sets the macOS sentence', async () => {
    scriptedBackend({ tray_toggle_pause: () => true, notify_send_test: () => null, set_autostart: () => null });
    await useNotifyStore.getState().togglePause();
    expect(useNotifyStore.getState().tray.paused).toBe(true);
    await useNotifyStore.getState().sendTest();
    expect(useNotifyStore.getState().testResult).toBe(
      'Hinweis verschickt. Kommt keiner an, prüfen Sie die Mitteilungen in den Systemeinstellungen.',
    );
    await useNotifyStore.getState().setAutostartEnabled(true);
    expect(useNotifyStore.getState().autostart).toBe(true);
  });
});

describe('update store', () => {
  it('checkOnce runs one check per page load, even after a failure', async () => {
    const backend = scriptedBackend({ update_check: () => Promise.reject('Server nicht erreichbar') });
    await useUpdateStore.getState().checkOnce();
    await useUpdateStore.getState().checkOnce();
    expect(backend.calls).toHaveLength(1);
    expect(useUpdateStore.getState()).toMatchObject({
      answer: null,
      status: 'idle',
      error: 'Server nicht erreichbar',
      busy: false,
    });
  });

  it('a withdrawing install failure hides the offer until the next check', async () => {
    scriptedBackend({
      update_check: () => ({ state: 'available', current: '1.0.0', version: '1.1.0', notes: 'Neu' }),
      update_install: () => Promise.reject({ message: 'Signatur ungültig', withdrawsOffer: true }),
    });
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState()).toMatchObject({ status: 'available', version: '1.1.0', current: '1.0.0', notes: 'Neu' });
    await useUpdateStore.getState().install();
    expect(useUpdateStore.getState()).toMatchObject({ withdrawn: true, error: 'Signatur ungültig', busy: false });
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState()).toMatchObject({ withdrawn: false, error: null, status: 'available' });
  });

  it('an install failure without a failure object does not withdraw; a failed check keeps the status', async () => {
    let reject = false;
    scriptedBackend({
      update_check: () => (reject ? Promise.reject('weg') : { state: 'upToDate', current: '2.0.0' }),
      update_install: () => Promise.reject('Abbruch'),
    });
    await useUpdateStore.getState().check();
    await useUpdateStore.getState().install();
    expect(useUpdateStore.getState()).toMatchObject({ withdrawn: false, error: 'Abbruch' });
    reject = true;
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState()).toMatchObject({ status: 'upToDate', current: '2.0.0', error: 'weg' });
  });
});
