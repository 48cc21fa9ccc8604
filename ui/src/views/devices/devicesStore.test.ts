import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, scriptedBackend } from '../../../tests/helpers';
import { useDevicesStore } from './devicesStore';
import { DEFAULT_COLUMNS, parseColumnSets } from './model';
import { flatRow } from './testing/rows';

const initial = useDevicesStore.getState();
beforeEach(() => useDevicesStore.setState(initial, true));

describe('devices store: loading', () => {
  it('shows loading only for the first load, keeps rows on a reload and skips a seq already loaded', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    const backend = scriptedBackend({ get_device_rows: () => answers[call++].promise });
    const first = useDevicesStore.getState().load(1);
    expect(useDevicesStore.getState().loadState).toBe('loading');
    answers[0].resolve([flatRow()]);
    await first;
    expect(useDevicesStore.getState()).toMatchObject({ loadState: 'ready', loadedSeq: 1, error: null });

    await useDevicesStore.getState().load(1);
    expect(backend.calls).toHaveLength(1);

    const second = useDevicesStore.getState().load(2);
    expect(useDevicesStore.getState().loadState).toBe('ready');
    answers[1].reject('Die Geräteliste ist nicht lesbar.');
    await second;
    expect(useDevicesStore.getState()).toMatchObject({
      loadState: 'error',
      error: 'Die Geräteliste ist nicht lesbar.',
      loadedSeq: 1,
    });
    expect(useDevicesStore.getState().rows).toHaveLength(1);
  });

  it('lets the answer that arrives last set rows and its own seq', async () => {
    const a = deferred<unknown>();
    const b = deferred<unknown>();
    const queue = [a, b];
    scriptedBackend({ get_device_rows: () => queue.shift()!.promise });
    const p1 = useDevicesStore.getState().load(1);
    const p2 = useDevicesStore.getState().load(2);
    b.resolve([flatRow(), flatRow()]);
    await p2;
    a.resolve([flatRow()]);
    await p1;
    expect(useDevicesStore.getState().loadedSeq).toBe(1);
    expect(useDevicesStore.getState().rows).toHaveLength(1);
  });
});

describe('devices store: filters and comparison', () => {
  it('toggles categories in order and clears search, status and categories but not hubs or columns', () => {
    const s = useDevicesStore.getState();
    s.toggleCategory('mouse');
    s.toggleCategory('hub');
    s.toggleCategory('mouse');
    s.toggleCategory('storage');
    expect(useDevicesStore.getState().categories).toEqual(['hub', 'storage']);
    s.setQuery('x');
    s.setStatus('problem');
    s.setShowHubs(true);
    s.setVisibleColumns(['name']);
    s.clearFilters();
    expect(useDevicesStore.getState()).toMatchObject({
      query: '',
      categories: [],
      status: 'all',
      showHubs: true,
      visibleColumns: ['name'],
    });
  });

  it('keeps at most four devices to compare; a fifth changes nothing, a chosen one is removed', () => {
    const s = useDevicesStore.getState();
    for (const id of ['a', 'b', 'c', 'd', 'e']) s.toggleCompare(id);
    expect(useDevicesStore.getState().compareWith).toEqual(['a', 'b', 'c', 'd']);
    s.toggleCompare('b');
    expect(useDevicesStore.getState().compareWith).toEqual(['a', 'c', 'd']);
    s.clearCompare();
    expect(useDevicesStore.getState().compareWith).toEqual([]);
  });
});

describe('devices store: column sets', () => {
  it('adopts a stored set as active and shows its columns', () => {
    const stored = JSON.stringify({ version: 1, active: 'Mine', sets: [{ name: 'Mine', columns: ['name', 'serial'] }] });
    useDevicesStore.getState().loadColumnSets(stored);
    const s = useDevicesStore.getState();
    expect(s.columnSets.sets.map((x) => x.name)).toEqual(['Standard', 'Mine']);
    expect(s.visibleColumns).toEqual(['name', 'serial']);
  });

  it('activates only existing sets and deletes the active one back to Standard', () => {
    const s = useDevicesStore.getState();
    s.activateSet('Nope');
    expect(useDevicesStore.getState().columnSets.active).toBe('Standard');
    s.activateSet('Forensik');
    expect(useDevicesStore.getState().visibleColumns).toContain('instanceId');
    s.deleteSet('Forensik');
    expect(useDevicesStore.getState().columnSets.active).toBe('Standard');
    expect(useDevicesStore.getState().visibleColumns).toEqual(DEFAULT_COLUMNS);
    expect(useDevicesStore.getState().columnSets.sets.map((x) => x.name)).toEqual(['Standard', 'Geschwindigkeit']);
    s.deleteSet('Standard');
    expect(useDevicesStore.getState().columnSets.sets.map((x) => x.name)).toEqual(['Standard', 'Geschwindigkeit']);
  });

  it('saves the visible columns under a trimmed name, replacing a set of that name in place', () => {
    const s = useDevicesStore.getState();
    s.setVisibleColumns(['name', 'vid']);
    s.saveCurrentAsSet('   ');
    expect(useDevicesStore.getState().columnSets.sets).toHaveLength(3);
    s.saveCurrentAsSet('  Standard ');
    const sets = useDevicesStore.getState().columnSets;
    expect(sets.sets[0]).toEqual({ name: 'Standard', columns: ['name', 'vid'] });
    expect(sets.active).toBe('Standard');
    s.saveCurrentAsSet('Neu');
    expect(useDevicesStore.getState().columnSets.active).toBe('Neu');
    expect(useDevicesStore.getState().columnSets.sets.at(-1)).toEqual({ name: 'Neu', columns: ['name', 'vid'] });
  });

  it('leaves the sets untouched when a column is ticked', () => {
    const before = useDevicesStore.getState().columnSets;
    useDevicesStore.getState().setVisibleColumns([...DEFAULT_COLUMNS, 'serial']);
    expect(useDevicesStore.getState().columnSets).toBe(before);
    expect(parseColumnSets(null)).toEqual(before);
  });
});
