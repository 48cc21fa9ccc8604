import { beforeEach, describe, expect, it } from 'vitest';
import { deferred, device, flush, hub, scriptedBackend, snapshot } from '../../tests/helpers';
import {
  budgetByHub,
  budgetLevel,
  hideView,
  hubIdTail,
  hubLabels,
  resetPowerStoreForTests,
  resetViewVisibilityForTests,
  showView,
  usePowerStore,
  visibleCount,
} from './powerStore';

beforeEach(() => {
  resetPowerStoreForTests();
  resetViewVisibilityForTests();
});

describe('power store', () => {
  it('loads both facts together and ensures only once per snapshot seq, also without a snapshot', async () => {
    const backend = scriptedBackend({
      get_system_power: () => ({ batteryPresent: false }),
      get_power_budgets: () => [{ hub: 'h1' }],
    });
    const { ensure } = usePowerStore.getState();
    ensure(null);
    ensure(null);
    await flush();
    expect(backend.calls.map((c) => c.cmd)).toEqual(['get_system_power', 'get_power_budgets']);
    ensure(4);
    ensure(4);
    await flush();
    expect(backend.calls).toHaveLength(4);
    expect(usePowerStore.getState()).toMatchObject({ hubs: [{ hub: 'h1' }], error: null, loadedSeq: 4 });
  });

  it('keeps earlier data on a failure, records the sentence and does not retry for the same seq', async () => {
    let fail = false;
    const backend = scriptedBackend({
      get_system_power: () => {
        if (fail) throw 'Energiedaten fehlen.';
        return { batteryPresent: true };
      },
      get_power_budgets: () => [{ hub: 'h1' }],
    });
    await usePowerStore.getState().load(1);
    fail = true;
    await usePowerStore.getState().load(2);
    expect(usePowerStore.getState()).toMatchObject({ hubs: [{ hub: 'h1' }], error: 'Energiedaten fehlen.', loadedSeq: 2 });
    usePowerStore.getState().ensure(2);
    await flush();
    expect(backend.calls).toHaveLength(4);
  });

  it('applies only the answer of the newest load', async () => {
    const first = deferred<unknown>();
    let n = 0;
    scriptedBackend({
      get_system_power: () => ({ batteryPresent: true }),
      get_power_budgets: () => (++n === 1 ? first.promise : [{ hub: 'new' }]),
    });
    const older = usePowerStore.getState().load(1);
    await usePowerStore.getState().load(2);
    first.resolve([{ hub: 'old' }]);
    await older;
    expect(usePowerStore.getState()).toMatchObject({ hubs: [{ hub: 'new' }], loadedSeq: 2 });
  });
});

describe('view visibility', () => {
  it('tells the backend only on the steps 0 → 1 and 1 → 0, never below zero, ignoring rejections', async () => {
    const backend = scriptedBackend({
      set_view_visibility: () => {
        throw 'nein';
      },
    });
    showView('power');
    showView('power');
    hideView('power');
    hideView('power');
    hideView('power');
    showView('power');
    await flush();
    expect(backend.calls.map((c) => c.args)).toEqual([
      { view: 'power', visible: true },
      { view: 'power', visible: false },
      { view: 'power', visible: true },
    ]);
    expect(visibleCount('power')).toBe(1);
  });
});

describe('hub labels', () => {
  it('names root hubs by controller and hubs behind ports by path, with the upstream product in front', () => {
    const deep = hub('deep', [], 'c1', [2, 3]);
    const mid = hub('mid', [[3, device({ product: null, childHub: deep })]], 'c1', [2]);
    const bus = snapshot(1, [hub('root', [[2, device({ product: 'Dock', childHub: mid })]])]);
    expect(Object.fromEntries(hubLabels(bus))).toEqual({
      root: 'Controller 1',
      mid: 'Dock · Controller 1 · Port 2',
      deep: 'Controller 1 · Port 2 · Port 3',
    });
    expect(hubLabels(null).size).toBe(0);
  });

  it('falls back to the tail of the id after its last backslash', () => {
    expect(hubIdTail('USB\\ROOT_HUB30\\4&1')).toBe('4&1');
    expect(hubIdTail('IOUSB:14100000')).toBe('IOUSB:14100000');
  });
});

describe('budget thresholds', () => {
  it.each([
    [null, null],
    [89.9, null],
    [90, 'high'],
    [100, 'high'],
    [100.4, 'over'],
  ] as const)('%s %% is %s', (pct, level) => {
    expect(budgetLevel(pct)).toBe(level);
  });

  it('maps hub ids to utilisation only where a value exists', () => {
    const q = (value: number | null) => ({ value, quality: 'derived' as const, source: 'budget_model', note: null });
    const budget = (pct: number | null) => ({
      hubId: 'h',
      perPortBudgetMa: q(500),
      totalBudgetMa: q(1),
      declaredLoadMa: q(1),
      utilizationPct: q(pct),
      unknownConsumers: 0,
      hardSignals: [],
    });
    const base = { isBusPowered: { ...q(null), value: true }, hubType: { ...q(null), value: 'usb2' }, highestPortNumber: q(4) };
    const map = budgetByHub([
      { ...base, hub: 'a', budget: budget(95) },
      { ...base, hub: 'b', budget: budget(null) },
      { ...base, hub: 'c', budget: null },
    ]);
    expect([...map]).toEqual([['a', 95]]);
  });
});
