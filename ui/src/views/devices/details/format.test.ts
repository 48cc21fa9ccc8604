import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../../shell/i18n';
import { details } from '../testing/details';
import {
  availableTabs,
  bcdVersionText,
  bosCapabilityLines,
  bosCapabilityName,
  classTripleText,
  descriptorErrorOffset,
  descriptorErrorText,
  descriptorTypeName,
  hasTypeCFacts,
  hexDumpText,
  hexSourceLabel,
  hexSources,
  operatesUnderText,
  sameSource,
  sourceBytes,
} from './format';
import type { BosCapability, DescriptorError } from '../../../shell/wire.gen';

afterEach(() => setLanguage('de'));

describe('version and class texts', () => {
  it.each([
    [0x0210, '2.10'],
    [0x0100, '1.00'],
    [0x0111, '1.11'],
    [0x1234, '12.34'],
    [0x0320, '3.20'],
  ])('bcd %i reads %s', (bcd, text) => expect(bcdVersionText(bcd)).toBe(text));

  it.each<[[number, number, number], string, string]>([
    [[0xef, 0x02, 0x01], 'EF/02/01 · Miscellaneous', 'EF/02/01 · Miscellaneous'],
    [[0x09, 0x00, 0x02], '09/00/02 · Hub', '09/00/02 · Hub'],
    [[0x04, 0x00, 0x00], '04/00/00', '04/00/00'],
    [[0x00, 0x00, 0x00], '00/00/00 · Im Interface definiert', '00/00/00 · Defined at interface level'],
  ])('class %o reads %s', (triple, de, en) => {
    expect(classTripleText(...triple)).toBe(de);
    setLanguage('en');
    expect(classTripleText(...triple)).toBe(en);
  });

  it.each([
    [5, 'Endpoint'],
    [48, 'SuperSpeed Endpoint Companion'],
    [0x41, 'Typ 0x41'],
  ])('descriptor type %i is %s', (code, name) => expect(descriptorTypeName(code)).toBe(name));
});

describe('descriptor errors', () => {
  it.each<[DescriptorError, string, number | null]>([
    [{ kind: 'truncated', at: 40 }, 'Die Daten brechen bei Byte 40 ab.', 40],
    [{ kind: 'badLength', bLength: 1, index: 27 }, 'Unbrauchbare Längenangabe 1 bei Byte 27.', 27],
    [{ kind: 'typeMismatch', expected: 2, got: 4 }, 'Falscher Deskriptortyp: erwartet 0x02, gefunden 0x04.', null],
    [{ kind: 'totalLengthExceedsBuffer' }, 'Das Gerät kündigt mehr Daten an, als es geliefert hat.', null],
    [{ kind: 'tooManyDescriptors' }, 'Der Deskriptor enthält unplausibel viele Einträge.', null],
  ])('%o', (error, text, offset) => {
    expect(descriptorErrorText(error)).toBe(text);
    expect(descriptorErrorOffset(error)).toBe(offset);
  });

  it('writes the type mismatch in English with two hex digits', () => {
    setLanguage('en');
    expect(descriptorErrorText({ kind: 'typeMismatch', expected: 2, got: 4 })).toBe(
      'Wrong descriptor type: expected 0x02, found 0x04.',
    );
  });
});

describe('BOS capability texts', () => {
  const cap = (type: string, fields: Record<string, unknown> = {}): BosCapability => ({
    type,
    span: { start: 5, len: 7 },
    ...fields,
  });

  it.each<[BosCapability, string, string[]]>([
    [cap('usb2Extension', { lpmCapable: true }), 'USB 2.0 Extension (LPM)', ['Link Power Management: unterstützt']],
    [
      cap('superSpeed', { wSpeedsSupported: 0x0e, bU1DevExitLat: 10, wU2DevExitLat: 2047 }),
      'SuperSpeed USB',
      ['Speeds 0xE · U1-Exit 10 µs · U2-Exit 2047 µs'],
    ],
    [
      cap('superSpeedPlus', {
        sublinks: [
          { ssid: 0, sublinkType: 0, laneSpeedExponent: 3, laneSpeedMantissa: 10 },
          { ssid: 0, sublinkType: 2, laneSpeedExponent: 3, laneSpeedMantissa: 10 },
          { ssid: 1, sublinkType: 0, laneSpeedExponent: 7, laneSpeedMantissa: 5 },
        ],
      }),
      'SuperSpeedPlus',
      ['SSID 0 · RX · 10Gbit/s', 'SSID 0 · TX · 10Gbit/s', 'SSID 1 · RX · 5?'],
    ],
    [
      cap('containerId', { uuid: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255] }),
      'Container ID',
      ['0102030405060708090A0B0C0D0E0FFF'],
    ],
    [
      cap('powerDelivery', { bcdPdVersion: 0x0300, bcdUsbTypeCVersion: 0x0210, attributes: { consumer: true, provider: true } }),
      'USB Power Delivery',
      ['PD 3.00 · Type-C 2.10 · Consumer + Provider'],
    ],
    [
      cap('powerDelivery', { bcdPdVersion: 0x0200, bcdUsbTypeCVersion: 0x0120, attributes: {} }),
      'USB Power Delivery',
      ['PD 2.00 · Type-C 1.20 · keine Rolle deklariert'],
    ],
    [
      cap('pdConsumerPort', { minVoltageMv: 5000, maxVoltageMv: 20000, maxOperatingPowerMw: 45000 }),
      'PD Consumer Port',
      ['5,0–20,0 V · max. 45,0 W deklariert'],
    ],
    [
      cap('pdProviderPort', { declaredPdoCount: 1, powerDataObjects: [] }),
      'PD Provider Port',
      ['1 Power Data Object angekündigt, 0 gelesen'],
    ],
    [
      cap('pdProviderPort', { declaredPdoCount: 3, powerDataObjects: [1, 2] }),
      'PD Provider Port',
      ['3 Power Data Objects angekündigt, 2 gelesen'],
    ],
    [
      cap('billboard', { declaredAlternateModeCount: 2, modes: [{ state: 'configured' }, { state: 'attempted_failed' }] }),
      'Billboard',
      ['2 von 2 Alternate Modes · mindestens einer fehlgeschlagen'],
    ],
    [cap('billboardAltMode', { index: 1, alternateModeVdo: 0x405 }), 'Unbekannte Capability', ['Modus 1 · VDO 0x00000405']],
    [cap('unknown', { capType: 0x2a }), 'Unbekannt (0x2A)', []],
  ])('%o', (capability, name, lines) => {
    expect(bosCapabilityName(capability)).toBe(name);
    expect(bosCapabilityLines(capability)).toEqual(lines);
  });

  it('writes English texts and the decimal point', () => {
    setLanguage('en');
    expect(
      bosCapabilityLines(cap('pdConsumerPort', { minVoltageMv: 5000, maxVoltageMv: 20000, maxOperatingPowerMw: 45000 })),
    ).toEqual(['5.0–20.0 V · max. 45.0 W declared']);
    expect(bosCapabilityLines(cap('billboard', { declaredAlternateModeCount: 1, modes: [] }))).toEqual(['0 of 1 alternate mode']);
  });
});

describe('tabs and sources', () => {
  it('offers the tabs the record supports, in order', () => {
    expect(availableTabs(null)).toEqual(['overview']);
    expect(availableTabs(details('a'))).toEqual(['overview', 'descriptors', 'connection', 'hex']);
    const rich = details('b');
    rich.descriptors.bosExpected = true;
    rich.descriptors.hid = [
      {
        interfaceNumber: 0,
        alternateSetting: 0,
        classDescriptor: null,
        classDescriptorError: null,
        reportDescriptorLength: null,
        reportItems: [],
      },
    ];
    rich.descriptors.strings = [{ index: 1, languageId: 0x409, text: 'x', error: null, role: 'product', raw: [4, 3, 120, 0] }];
    rich.typeC.connector.isTypeC = true;
    expect(availableTabs(rich)).toEqual(['overview', 'descriptors', 'bos', 'usbC', 'hid', 'strings', 'connection', 'hex']);
  });

  it('sees USB-C facts in the connector, any PD declaration or a billboard', () => {
    const base = details('c');
    expect(hasTypeCFacts(base)).toBe(false);
    expect(hasTypeCFacts({ ...base, typeC: { ...base.typeC, connector: { ...base.typeC.connector, isTypeC: true } } })).toBe(
      true,
    );
    expect(hasTypeCFacts({ ...base, typeC: { ...base.typeC, connector: { ...base.typeC.connector, isTypeC: false } } })).toBe(
      false,
    );
    const withProvider = {
      ...base.typeC,
      pd: {
        ...base.typeC.pd,
        provider: {
          operatesUnder: { usbPowerDelivery: true, batteryCharging: false, typeCCurrent: false },
          declaredPdoCount: 0,
          powerDataObjects: [],
        },
      },
    };
    expect(hasTypeCFacts({ ...base, typeC: withProvider })).toBe(true);
  });

  it('lists raw sources; two languages of one string index give two equal sources with the first bytes', () => {
    const d = details('d');
    d.descriptors.bosRaw = [5, 15, 5, 0, 0];
    d.descriptors.configurations.push({ ...d.descriptors.configurations[0], index: 1, raw: [] });
    d.descriptors.strings = [
      { index: 2, languageId: 0x409, text: 'A', error: null, role: 'product', raw: [4, 3, 65, 0] },
      { index: 2, languageId: 0x407, text: 'B', error: null, role: 'product', raw: [4, 3, 66, 0] },
      { index: 3, languageId: 0x409, text: null, error: 'timeout', role: 'serialNumber', raw: [] },
    ];
    const sources = hexSources(d);
    expect(sources).toEqual([
      { kind: 'device' },
      { kind: 'configuration', index: 0 },
      { kind: 'configuration', index: 1 },
      { kind: 'bos' },
      { kind: 'string', index: 2 },
      { kind: 'string', index: 2 },
    ]);
    expect(sameSource(sources[4], sources[5])).toBe(true);
    expect(sameSource(sources[1], sources[2])).toBe(false);
    expect(sourceBytes(d, { kind: 'string', index: 2 })).toEqual([4, 3, 65, 0]);
    expect(sourceBytes(d, { kind: 'configuration', index: 7 })).toEqual([]);
    expect(hexSources(d).map(hexSourceLabel)).toEqual([
      'Gerätedeskriptor',
      'Konfiguration 0',
      'Konfiguration 1',
      'BOS',
      'String 2',
      'String 2',
    ]);
  });
});

describe('hex dump text', () => {
  it('pads a short last row to 47 characters before the characters', () => {
    const bytes = [...Array.from({ length: 16 }, (_, i) => 0x41 + i), 0x0a];
    const lines = hexDumpText(bytes).split('\n');
    expect(lines).toHaveLength(2);
    expect(lines[0]).toBe('0000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP');
    expect(lines[1]).toBe(`0010  0A${' '.repeat(45)}  .`);
    expect(hexDumpText([])).toBe('');
  });

  it('shows printable ASCII only and numbers rows by their offset', () => {
    const bytes = Array.from({ length: 0x120 }, (_, i) => i & 0xff);
    const lines = hexDumpText(bytes).split('\n');
    expect(lines).toHaveLength(18);
    expect(lines[17].startsWith('0110  10 11')).toBe(true);
    expect(lines[2].slice(-16)).toBe(' !"#$%&\'()*+,-./');
    expect(lines[7].slice(-16)).toBe('pqrstuvwxyz{|}~.');
  });
});

describe('operates-under text', () => {
  it('joins the set flags or says none', () => {
    expect(operatesUnderText({ usbPowerDelivery: true, batteryCharging: true, typeCCurrent: true })).toBe(
      'USB Power Delivery · Battery Charging · Type-C-Stromstufen',
    );
    expect(operatesUnderText({ usbPowerDelivery: false, batteryCharging: false, typeCCurrent: false })).toBe('keine Angabe');
  });
});
