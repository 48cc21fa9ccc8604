import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { device, hub, snapshot } from '../../../tests/helpers';
import {
  activeHubRows,
  connectedChange,
  connectedHint,
  controllerRows,
  powerSums,
  problemDeviceCount,
  speedCounts,
  topTalkerRows,
} from './derive';
import type { DeviceEvent, HubPowerFacts, Qualified } from '../../shell/wire.gen';

afterEach(() => setLanguage('de'));

const event = (kind: DeviceEvent['kind']): DeviceEvent => ({
  id: 1,
  timestampUtcMs: 0,
  kind,
  stableId: null,
  displayName: 'x',
  portKey: null,
  detail: 'none',
  instanceId: null,
});

describe('connected devices tile', () => {
  it('sums connects and disconnects of devices and hubs, ignoring other kinds', () => {
    const kinds: DeviceEvent['kind'][] = [
      'deviceConnected',
      'hubConnected',
      'deviceConnected',
      'deviceDisconnected',
      'speedChanged',
      'deviceReconnected',
    ];
    expect(connectedChange(kinds.map(event))).toBe(2);
    expect(connectedChange(['hubDisconnected', 'deviceDisconnected'].map((k) => event(k as DeviceEvent['kind'])))).toBe(-2);
  });

  it.each([
    ['de', 0, 0, 'seit Sitzungsbeginn unverändert'],
    ['de', 0, 3, 'seit Sitzungsbeginn unverändert, soweit der Feed reicht'],
    ['de', 2, 0, '+2 seit Sitzungsbeginn'],
    ['de', -3, 5, 'mindestens \u22123 seit Sitzungsbeginn'],
    ['en', 0, 0, 'unchanged since the session started'],
    ['en', 0, 1, 'unchanged since the session started, as far as the feed reaches'],
    ['en', -1, 0, '\u22121 since the session started'],
    ['en', 4, 1, 'at least +4 since the session started'],
  ] as const)('%s: change %i with %i discarded reads "%s"', (lang, change, discarded, text) => {
    setLanguage(lang);
    expect(connectedHint(change, discarded)).toBe(text);
  });
});

describe('snapshot tiles', () => {
  const inner = hub(
    'inner',
    [
      [1, device({ speed: 'superSpeedGen1', usb4Tunneled: true })],
      [2, device({ speed: 'fullSpeed', problemCode: 45 })],
    ],
    'c1',
    [2],
  );
  const bus = snapshot(3, [
    hub('root1', [
      [1, device({ speed: 'unknown', problemCode: 0 })],
      [2, device({ speed: 'highSpeed', childHub: inner, problemCode: 43 })],
      [3, null],
    ]),
    hub('root2', [
      [1, device({ speed: 'unknown' })],
      [2, null],
    ]),
  ]);

  it('finds the highest negotiated speed per controller; only unknown speeds give none', () => {
    const rows = controllerRows(bus);
    expect(rows.map((r) => r.highestSpeed)).toEqual(['superSpeedGen1', null]);
    expect(rows[1].ports).toBe(2);
  });

  it('lists every hub depth first with occupied and total ports', () => {
    expect(activeHubRows(bus)).toEqual([
      { id: 'root1', label: 'Controller 1', occupied: 2, total: 3 },
      { id: 'inner', label: 'Controller 1 · Port 2', occupied: 2, total: 2 },
      { id: 'root2', label: 'Controller 2', occupied: 1, total: 2 },
    ]);
  });

  it('counts each device once: tunnelled as USB4, super speeds as USB 3.x, the rest as USB 2.0', () => {
    expect(speedCounts(bus)).toEqual({ usb2: 4, usb3: 0, usb4: 1 });
  });

  it('counts problem devices with the shared rule: neither null nor 0 nor 45', () => {
    expect(problemDeviceCount(bus)).toBe(1);
  });
});

const q = (value: number | null): Qualified<number> => ({ value, quality: 'derived', source: 'budget_model', note: null });
const facts = (declared: number | null, total: number | null, unknown = 0): HubPowerFacts => ({
  hub: `h${declared}-${total}`,
  isBusPowered: { value: true, quality: 'reported', source: 'io_registry_usb', note: null },
  hubType: { value: 'usb2', quality: 'reported', source: 'io_registry_usb', note: null },
  highestPortNumber: q(4),
  budget: {
    hubId: `h${declared}-${total}`,
    perPortBudgetMa: q(null),
    totalBudgetMa: q(total),
    declaredLoadMa: q(declared),
    utilizationPct: q(null),
    unknownConsumers: unknown,
    hardSignals: [],
  },
});

describe('power tile sums', () => {
  it('adds declared loads, budgets and unread consumers, with utilisation to the nearest percent', () => {
    const hubs = [facts(500, 900, 1), facts(null, 600, 2), { ...facts(0, 0), budget: null }];
    expect(powerSums(hubs)).toEqual({ declared: 500, budget: 1500, unread: 3, utilization: 33 });
  });

  it('has no value and no utilisation without declared values, and no utilisation for a zero budget', () => {
    expect(powerSums([facts(null, 900)])).toEqual({ declared: null, budget: 900, unread: 0, utilization: null });
    expect(powerSums([facts(100, 0)]).utilization).toBeNull();
    expect(powerSums([])).toEqual({ declared: null, budget: null, unread: 0, utilization: null });
  });
});

describe('top talkers', () => {
  it('takes the first five, names them from the snapshot or by id, and scales bars to the peak', () => {
    const named = device({ product: 'Stick' });
    const bus = snapshot(1, [hub('r', [[1, named]])]);
    const talkers = [named.stableId, 'b', 'c', 'd', 'e', 'f'].map((deviceId, i) => ({
      deviceId,
      bytesPerS: [400, 1000, 333, 0, 1, 9999][i],
    }));
    const rows = topTalkerRows(talkers, bus);
    expect(rows.map((r) => r.name)).toEqual(['Stick', 'b', 'c', 'd', 'e']);
    expect(rows.map((r) => r.pct)).toEqual([40, 100, 33, 0, 0]);
    expect(topTalkerRows([{ deviceId: 'z', bytesPerS: 0 }], null)[0].pct).toBe(0);
  });
});
