import { beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../../shell/i18n';
import { device } from '../../../../tests/helpers';
import type { DState, FlatDeviceRow, PowerInformation, Qualified } from '../../../shell/wire.gen';
import { COMPARE_ROWS, compareDevices } from './model';

beforeEach(() => setLanguage('en'));

const fact = <T>(value: T | null): Qualified<T> => ({
  value,
  quality: value === null ? 'unavailable' : 'reported',
  source: 'io_registry_usb',
  note: null,
});

function power(declaredMaxMa: number | null, isBusPowered: boolean | null): PowerInformation {
  return {
    declaredMaxMa: fact(declaredMaxMa),
    isBusPowered: fact(isBusPowered),
    isSelfPowered: fact<boolean>(null),
    dState: fact<DState>(null),
    pdCapability: null,
    systemChargeRateMw: fact<number>(null),
  };
}

function row(over: Partial<FlatDeviceRow['device']> = {}, extra: Partial<FlatDeviceRow> = {}): FlatDeviceRow {
  return {
    device: device({
      instanceId: 'x',
      bcdUsb: 0x0210,
      classTriple: [0xef, 0x02, 0x01],
      category: 'storage',
      product: 'Stick',
      problemCode: 0,
      power: power(500, true),
      ...over,
    }),
    controllerId: 'c1',
    controllerName: 'XHCI',
    hubInstanceId: 'h',
    hubKind: 'root',
    portNumber: 1,
    portKey: { portChain: [1, 2] } as never,
    depth: 1,
    isTypeC: null,
    companion: null,
    displayName: 'Stick',
    vendorName: null,
    category: 'storage',
    subCategories: [],
    categoryEvidence: '',
    ...extra,
  } as FlatDeviceRow;
}

describe('device comparison', () => {
  it('has twenty rows and finds no difference between equal devices', () => {
    expect(COMPARE_ROWS).toHaveLength(20);
    const result = compareDevices([row(), row()]);
    expect(result.filter((c) => c.differs)).toHaveLength(0);
  });

  it('writes the fields as the table shows them', () => {
    const [r] = [row({ problemCode: 43 }, { isTypeC: true })];
    const texts = Object.fromEntries(compareDevices([r]).map((c) => [c.row.label(), c.texts[0]]));
    expect(texts).toMatchObject({
      'VID:PID': '05AC:12A8',
      'Device class': 'EF/02/01',
      bcdUSB: '0210',
      'Declared draw': '500 mA',
      'Bus powered': 'yes',
      'Type-C connector': 'yes',
      State: 'Problem code 43',
      Port: 'Port 1.2',
      'Serial number': '—',
      Vendor: '—',
      Composite: 'no',
    });
  });

  it('marks the differing rows, missing values included', () => {
    const a = row({ serialNumber: 'A1' });
    const b = row({ serialNumber: null, power: power(null, null) });
    const differing = compareDevices([a, b])
      .filter((c) => c.differs)
      .map((c) => c.row.label());
    expect(differing).toEqual(['Serial number', 'Declared draw', 'Bus powered']);
  });
});
