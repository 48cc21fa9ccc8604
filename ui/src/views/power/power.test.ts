import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { batteryStatusLabel, decodeFixedPdo, formatAmps, powerHeaderDescription, selectedPdoLine } from './power';

afterEach(() => setLanguage('de'));

const fixed = (mv: number, ma: number) => ((mv / 50) << 10) | (ma / 10);

describe('adapter offer words', () => {
  it.each([
    ['de', fixed(5000, 3000), '5,0 V · 3,00 A · 15,0 W'],
    ['de', fixed(20000, 3000), '20,0 V · 3,00 A · 60,0 W'],
    ['en', fixed(9000, 2220), '9.0 V · 2.22 A · 20.0 W'],
    ['en', fixed(15000, 5000), '15.0 V · 5.00 A · 75.0 W'],
    ['de', 0xc8d2_1450, '0xC8D21450'],
    ['de', 0x4000_0001, '0x40000001'],
    ['de', 0x8000_0000, '0x80000000'],
  ] as const)('%s: 0x%s reads %s', (lang, word, text) => {
    setLanguage(lang);
    expect(decodeFixedPdo(word)).toBe(text);
  });

  it.each([
    [2, 3, 2],
    [0, 3, null],
    [4, 3, null],
    [null, 3, null],
    [1, 0, null],
  ] as const)('selected index %s of %i lines marks line %s', (index, count, line) => {
    expect(selectedPdoLine(index, count)).toBe(line);
  });

  it('writes amperes with two decimals', () => {
    expect(formatAmps(1500)).toBe('1,50 A');
  });
});

describe('power view texts', () => {
  it.each([
    ['de', 0, 'Energie von System und Bus'],
    ['de', 1, '1 Hub über dem Budget'],
    ['de', 3, '3 Hubs über dem Budget'],
    ['en', 0, 'Power of the system and the bus'],
    ['en', 1, '1 hub over budget'],
    ['en', 2, '2 hubs over budget'],
  ] as const)('%s: %i over budget → %s', (lang, n, text) => {
    setLanguage(lang);
    expect(powerHeaderDescription(n)).toBe(text);
  });

  it.each([
    ['charging', 'lädt'],
    ['discharging', 'entlädt'],
    ['idle', 'voll'],
    ['notPresent', 'kein Akku'],
    ['weird', 'weird'],
  ])('battery status %s reads %s', (status, text) => {
    expect(batteryStatusLabel(status)).toBe(text);
  });
});
