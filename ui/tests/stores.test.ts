import { beforeEach, describe, expect, it } from 'vitest';
import { resetLiveUpdatesForTests, useAppStore } from '../src/stores/appStore';
import { useConfigStore } from '../src/stores/configStore';
import { useEventStore } from '../src/stores/eventStore';
import { deferred, flush, scriptedBackend, snapshot } from './helpers';
import type { DeviceEvent } from '../src/shell/wire.gen';

const appInitial = useAppStore.getState();
const configInitial = useConfigStore.getState();
const eventInitial = useEventStore.getState();

beforeEach(() => {
  useAppStore.setState(appInitial, true);
  useConfigStore.setState(configInitial, true);
  useEventStore.setState(eventInitial, true);
  resetLiveUpdatesForTests();
});

describe('app store: snapshots', () => {
  it('keeps a newer channel snapshot when an older first-read answer arrives late', async () => {
    const answer = deferred<unknown>();
    const backend = scriptedBackend({
      get_bus_snapshot: () => answer.promise,
      subscribe_snapshots: () => null,
      subscribe_events: () => null,
      subscribe_capture_status: () => null,
    });
    const loading = useAppStore.getState().loadSnapshot();
    expect(useAppStore.getState().loadState).toBe('loading');
    await useAppStore.getState().startLiveUpdates();
    backend.push('subscribe_snapshots', snapshot(5));
    expect(useAppStore.getState().snapshot?.seq).toBe(5);
    expect(useAppStore.getState().loadState).toBe('ready');
    answer.resolve(snapshot(4));
    await loading;
    expect(useAppStore.getState().snapshot?.seq).toBe(5);
    // an answer with an equal or higher seq replaces it
    backend.push('subscribe_snapshots', snapshot(5));
    backend.push('subscribe_snapshots', snapshot(3));
    expect(useAppStore.getState().snapshot?.seq).toBe(5);
  });

  it('turns a failed first read into an error, a failed retry with a snapshot into a rescan error', async () => {
    let fail = true;
    scriptedBackend({
      get_bus_snapshot: () => {
        if (fail) throw 'Der Bus ist nicht lesbar.';
        return snapshot(1);
      },
    });
    await useAppStore.getState().loadSnapshot();
    expect(useAppStore.getState()).toMatchObject({ loadState: 'error', error: 'Der Bus ist nicht lesbar.', snapshot: null });
    fail = false;
    await useAppStore.getState().loadSnapshot();
    expect(useAppStore.getState()).toMatchObject({ loadState: 'ready', error: null });
    fail = true;
    await useAppStore.getState().loadSnapshot();
    expect(useAppStore.getState()).toMatchObject({ loadState: 'ready', rescanError: 'Der Bus ist nicht lesbar.' });
    expect(useAppStore.getState().snapshot?.seq).toBe(1);
  });

  it('ignores a rescan while one runs and keeps the shown snapshot when it fails', async () => {
    const answer = deferred<unknown>();
    const backend = scriptedBackend({ rescan_bus: () => answer.promise });
    useAppStore.setState({ snapshot: snapshot(2), loadState: 'ready' });
    const first = useAppStore.getState().rescan();
    void useAppStore.getState().rescan();
    await flush();
    expect(backend.calls.filter((c) => c.cmd === 'rescan_bus')).toHaveLength(1);
    expect(useAppStore.getState()).toMatchObject({ rescanning: true, loadState: 'ready' });
    answer.reject({ message: 'Zeitüberschreitung.' });
    await first;
    expect(useAppStore.getState()).toMatchObject({ rescanning: false, rescanError: 'Zeitüberschreitung.' });
    expect(useAppStore.getState().snapshot?.seq).toBe(2);
  });

  it('opens snapshots, events and capture status once, in that order, and survives a failing event channel', async () => {
    const backend = scriptedBackend({
      subscribe_snapshots: () => null,
      subscribe_events: () => {
        throw 'Ereignisse nicht verfügbar.';
      },
      subscribe_capture_status: () => null,
    });
    await useAppStore.getState().startLiveUpdates();
    await useAppStore.getState().startLiveUpdates();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['subscribe_snapshots', 'subscribe_events', 'subscribe_capture_status']);
    expect(useAppStore.getState().error).toBe('Ereignisse nicht verfügbar.');
    backend.push('subscribe_capture_status', { capturing: true, tier: 'proxy' });
    expect(useAppStore.getState().captureStatus).toEqual({ capturing: true, tier: 'proxy' });
  });

  it('feeds event frames from the channel into the events store', async () => {
    const backend = scriptedBackend({
      subscribe_snapshots: () => null,
      subscribe_events: () => null,
      subscribe_capture_status: () => null,
    });
    await useAppStore.getState().startLiveUpdates();
    backend.push('subscribe_events', { sentAtMs: 1, events: [event(1), event(2)], droppedCount: 3 });
    expect(useEventStore.getState().events.map((e) => e.id)).toEqual([2, 1]);
    expect(useEventStore.getState().droppedCount).toBe(3);
  });
});

function event(id: number): DeviceEvent {
  return {
    id,
    timestampUtcMs: id,
    kind: 'deviceConnected',
    stableId: null,
    displayName: `E${id}`,
    portKey: null,
    detail: 'none',
    instanceId: null,
  };
}

describe('events store', () => {
  it('keeps the newest 200 of a large frame and counts the rest', () => {
    const events = Array.from({ length: 250 }, (_, i) => event(i + 1));
    useEventStore.getState().ingest({ sentAtMs: 0, events, droppedCount: 0 });
    const s = useEventStore.getState();
    expect(s.events).toHaveLength(200);
    expect(s.events[0].id).toBe(250);
    expect(s.events[199].id).toBe(51);
    expect(s.discardedCount).toBe(50);
    useEventStore.getState().ingest({ sentAtMs: 0, events: [event(251)], droppedCount: 2 });
    expect(useEventStore.getState().events[0].id).toBe(251);
    expect(useEventStore.getState().discardedCount).toBe(51);
    expect(useEventStore.getState().droppedCount).toBe(2);
    useEventStore.getState().clear();
    expect(useEventStore.getState()).toMatchObject({ events: [], discardedCount: 0, droppedCount: 0 });
  });
});

describe('configuration store', () => {
  const config = { general: { theme: 'dark', language: 'de' }, update: { check_on_start: false } };

  it('refuses to save before loading', async () => {
    scriptedBackend({});
    expect(await useConfigStore.getState().update((c) => c)).toEqual({
      ok: false,
      message: 'Die Einstellungen sind nicht geladen.',
    });
  });

  it('shows the edit at once, takes the corrected answer, and rolls back a rejection with key and label', async () => {
    const answer = deferred<unknown>();
    scriptedBackend({
      get_config: () => ({ config, problems: ['p'], recovered: true, path: '/x/config.toml' }),
      set_config: () => answer.promise,
    });
    await useConfigStore.getState().load();
    expect(useConfigStore.getState()).toMatchObject({ loaded: true, recovered: true, path: '/x/config.toml' });

    const saving = useConfigStore.getState().update((c) => ({ ...c, general: { ...c.general, language: 'en' } }), {
      key: 'general.language',
      label: 'Sprache',
    });
    expect(useConfigStore.getState().config?.general.language).toBe('en');
    expect(useConfigStore.getState().busy).toBe(true);
    answer.reject('Ungültige Sprache.');
    expect(await saving).toEqual({ ok: false, message: 'Ungültige Sprache.' });
    expect(useConfigStore.getState().config?.general.language).toBe('de');
    expect(useConfigStore.getState().saveError).toEqual({
      key: 'general.language',
      label: 'Sprache',
      message: 'Ungültige Sprache.',
    });
    expect(config.general.language).toBe('de');
  });

  it('a load failure still counts as loaded', async () => {
    scriptedBackend({ get_config: () => Promise.reject('kaputt') });
    await useConfigStore.getState().load();
    expect(useConfigStore.getState()).toMatchObject({ loaded: true, error: 'kaputt', config: null });
  });
});

describe('theme choice before the configuration arrives', () => {
  it('keeps the user choice and saves it into the configuration', async () => {
    const saved: unknown[] = [];
    scriptedBackend({
      get_config: () => ({ config: { general: { theme: 'dark' } }, problems: [], recovered: false, path: '' }),
      set_config: (args) => {
        saved.push(args.config);
        return { config: args.config, problems: [] };
      },
    });
    useAppStore.getState().setTheme('light');
    expect(useAppStore.getState()).toMatchObject({ theme: 'light', themeChosenBeforeConfig: true });
    await useConfigStore.getState().load();
    useAppStore.getState().syncThemeFromConfig('dark');
    await flush();
    expect(useAppStore.getState()).toMatchObject({ theme: 'light', themeSetting: 'light', themeChosenBeforeConfig: false });
    expect(saved).toEqual([{ general: { theme: 'light' } }]);
    expect(useConfigStore.getState().config?.general.theme).toBe('light');
  });

  it('adopts the configuration theme when the user chose nothing', () => {
    scriptedBackend({});
    useAppStore.getState().syncThemeFromConfig('light');
    expect(useAppStore.getState()).toMatchObject({ theme: 'light', themeSetting: 'light' });
  });
});

describe('start-up order after the first bus read', () => {
  it('fetches the configuration only after a successful read, then checks for updates exactly once', async () => {
    const { followReadyState } = await import('../src/startup');
    const { resetUpdateCheckForTests, useUpdateStore } = await import('../src/stores/updateStore');
    resetUpdateCheckForTests();
    let fail = true;
    const backend = scriptedBackend({
      get_bus_snapshot: () => (fail ? Promise.reject('nicht lesbar') : snapshot(1)),
      get_config: () => ({ config: { update: { check_on_start: true } }, problems: [], recovered: false, path: '' }),
      update_check: () => ({ state: 'available', current: '1.0.0', version: '1.1.0', notes: null }),
    });
    const cmds = () => backend.calls.map((c) => c.cmd);
    await useAppStore.getState().loadSnapshot();
    followReadyState();
    await flush();
    expect(cmds()).toEqual(['get_bus_snapshot']);

    fail = false;
    await useAppStore.getState().loadSnapshot();
    followReadyState();
    await flush();
    expect(cmds()).toEqual(['get_bus_snapshot', 'get_bus_snapshot', 'get_config']);
    // the root component follows again once the configuration is there, and on later changes
    followReadyState();
    followReadyState();
    await flush();
    expect(cmds().filter((c) => c === 'update_check')).toHaveLength(1);
    expect(useUpdateStore.getState()).toMatchObject({ status: 'available', version: '1.1.0', current: '1.0.0' });
  });
});
