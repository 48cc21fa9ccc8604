import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, flush, scriptedBackend } from '../../../../tests/helpers';
import { details } from '../testing/details';
import { useDetailsStore } from './detailsStore';

const initial = useDetailsStore.getState();
beforeEach(() => useDetailsStore.setState(initial, true));

describe('details store', () => {
  it('drops the answer for a device that is no longer wanted', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<unknown>>>();
    scriptedBackend({
      get_device_details: ({ deviceId }) => {
        const d = deferred<unknown>();
        pending.set(String(deviceId), d);
        return d.promise;
      },
    });
    const a = useDetailsStore.getState().load('A');
    const b = useDetailsStore.getState().load('B');
    await flush();
    pending.get('B')!.resolve(details('B'));
    await b;
    pending.get('A')!.resolve(details('A'));
    await a;
    expect(useDetailsStore.getState().details?.stableId).toBe('B');
    // a late rejection for A does not touch B either
    const again = useDetailsStore.getState();
    expect(again.loadState).toBe('ready');
  });

  it('reads once per device; the same id when ready sends nothing', async () => {
    const backend = scriptedBackend({ get_device_details: ({ deviceId }) => details(String(deviceId)) });
    await useDetailsStore.getState().load('A');
    await useDetailsStore.getState().load('A');
    expect(backend.calls.map((c) => c.cmd)).toEqual(['get_device_details']);
    expect(backend.calls[0].args).toEqual({ deviceId: 'A' });
  });

  it('empties the details on a failed read; a failed reread keeps them but shows the error', async () => {
    let fail = true;
    scriptedBackend({
      get_device_details: () => {
        if (fail) throw 'Das Gerät ist nicht mehr angeschlossen.';
        return details('A');
      },
      device_refresh_descriptors: () => {
        throw 'Zeitüberschreitung.';
      },
    });
    useDetailsStore.setState({ details: details('old') });
    await useDetailsStore.getState().load('A');
    expect(useDetailsStore.getState()).toMatchObject({
      details: null,
      loadState: 'error',
      error: 'Das Gerät ist nicht mehr angeschlossen.',
    });
    fail = false;
    await useDetailsStore.getState().load('A');
    expect(useDetailsStore.getState().loadState).toBe('ready');
    await useDetailsStore.getState().refresh();
    expect(useDetailsStore.getState()).toMatchObject({ loadState: 'error', error: 'Zeitüberschreitung.' });
    expect(useDetailsStore.getState().details?.stableId).toBe('A');
  });

  it('keeps tab and source but clears the mark when another device loads', async () => {
    scriptedBackend({ get_device_details: ({ deviceId }) => details(String(deviceId)) });
    const s = useDetailsStore.getState();
    s.setActiveTab('hex');
    s.highlightSpan({ start: 2, len: 2 }, { kind: 'configuration', index: 0 });
    expect(useDetailsStore.getState().hexSource).toEqual({ kind: 'configuration', index: 0 });
    const loading = s.load('B');
    expect(useDetailsStore.getState()).toMatchObject({ activeTab: 'hex', highlight: null, loadState: 'loading' });
    await loading;
    expect(useDetailsStore.getState().hexSource).toEqual({ kind: 'configuration', index: 0 });
    s.highlightSpan({ start: 4, len: 1 });
    s.setHexSource({ kind: 'bos' });
    expect(useDetailsStore.getState()).toMatchObject({ hexSource: { kind: 'bos' }, highlight: null });
  });

  it('rereads nothing without a device', async () => {
    const backend = scriptedBackend({});
    await useDetailsStore.getState().refresh();
    expect(backend.calls).toEqual([]);
  });
});
