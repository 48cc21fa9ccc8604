import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../../../tests/helpers';
import { setLanguage } from '../../../shell/i18n';
import { resetBenchmarkStoreForTests, useBenchmarkStore } from './benchmarkStore';
import {
  benchmarkRateText,
  benchmarkSizeText,
  defaultBenchmarkPlan,
  linkShareText,
  measurementRate,
  pointCount,
  progressPercent,
  toggleOrdered,
  volumeOptionText,
  volumeText,
  BLOCK_SIZES,
} from './model';

beforeEach(() => {
  setLanguage('en');
  resetBenchmarkStoreForTests();
});

describe('benchmark formats', () => {
  it.each([
    [null, '—', '—'],
    [999_999, '1000 kB/s', '1000 kB/s'],
    [1_000_000, '1.0 MB/s', '1,0 MB/s'],
    [41_250_000, '41.3 MB/s', '41,3 MB/s'],
    [500, '1 kB/s', '1 kB/s'],
  ])('rate %s', (rate, en, de) => {
    setLanguage('en');
    expect(benchmarkRateText(rate)).toBe(en);
    setLanguage('de');
    expect(benchmarkRateText(rate)).toBe(de);
  });

  it.each([
    [268_435_456, '268 MB'],
    [999_999, '1000 kB'],
    [1_500_000_000, '1.5 GB'],
    [64_000_000_000, '64.0 GB'],
  ])('size %i', (bytes, en) => expect(benchmarkSizeText(bytes)).toBe(en));

  it('computes rates and link shares, with a dash when there is no reference', () => {
    expect(measurementRate({ bytes: 1000, durationMs: 0 })).toBeNull();
    expect(measurementRate({ bytes: 10_000_000, durationMs: 250 })).toBe(40_000_000);
    expect(linkShareText(40_000_000, 480_000_000)).toBe('66.7 %');
    expect(linkShareText(40_000_000, null)).toBe('—');
    expect(linkShareText(40_000_000, 0)).toBe('—');
    expect(linkShareText(null, 480_000_000)).toBe('—');
  });

  it.each([
    ['/Volumes/STICK', 'STICK', '/Volumes/STICK'],
    ['/Volumes/STICK/', 'STICK', '/Volumes/STICK/'],
    ['/media/u/disk', 'Backup', '/media/u/disk Backup'],
    ['/mnt', '', '/mnt'],
  ])('volume text of %s with %s', (path, label, want) => expect(volumeText(path, label)).toBe(want));

  it('names ineligible volumes with their reason or a fallback', () => {
    const base = {
      volume: '/',
      label: '',
      isSystemDrive: true,
      usbInstanceId: null,
      diskNumber: null,
      freeBytes: 0,
      totalBytes: 0,
      readOnly: false,
      removable: false,
      deviceId: null,
      deviceName: null,
      eligible: false,
    };
    expect(volumeOptionText({ ...base, reason: 'Systemlaufwerk' })).toBe('/ (Systemlaufwerk)');
    expect(volumeOptionText({ ...base, reason: null, deviceName: 'Stick' })).toBe('/ — Stick (not measurable)');
  });

  it('counts the points that are really measured, the substituted plan when nothing is ticked', () => {
    const plan = defaultBenchmarkPlan();
    expect(pointCount(plan)).toBe(6);
    expect(pointCount({ ...plan, includeWrite: true })).toBe(6);
    expect(pointCount({ ...plan, includeWrite: true, writeConfirmed: true })).toBe(12);
    expect(pointCount({ ...plan, blockSizes: [] })).toBe(6);
    expect(pointCount({ ...plan, blockSizes: ['large'], patterns: [] })).toBe(2);
    expect(pointCount({ ...plan, blockSizes: ['small'], patterns: ['random'] })).toBe(1);
  });

  it('keeps ticked sizes in their fixed order and reports progress in whole percent', () => {
    expect(toggleOrdered(['large'], 'small', true, BLOCK_SIZES)).toEqual(['small', 'large']);
    expect(toggleOrdered(['small', 'large'], 'small', false, BLOCK_SIZES)).toEqual(['large']);
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(0, 0)).toBe(0);
  });
});

const volume = (path: string, eligible: boolean) => ({
  volume: path,
  label: '',
  freeBytes: 1e9,
  totalBytes: 2e9,
  readOnly: false,
  deviceName: null,
  eligible,
  reason: eligible ? null : 'kein USB',
});
const idle = { running: false, volume: null, done: 0, total: 0, lastRun: null, error: null };

describe('benchmark store', () => {
  it('selects the first eligible volume on load', async () => {
    scriptedBackend({ benchmark_volumes: () => [volume('/', false), volume('/media/a', true)], benchmark_state: () => idle });
    await useBenchmarkStore.getState().load();
    expect(useBenchmarkStore.getState()).toMatchObject({ loaded: true, selected: '/media/a', error: null });
  });

  it('refuses to start without a drive and sends the substituted plan otherwise', async () => {
    const backend = scriptedBackend({ benchmark_start: () => ({ ...idle, running: true, total: 6 }) });
    await useBenchmarkStore.getState().start();
    expect(useBenchmarkStore.getState().error).toBe('No drive selected.');
    expect(backend.calls).toHaveLength(0);
    useBenchmarkStore.getState().select('/media/a');
    useBenchmarkStore.getState().setBlockSizes([]);
    useBenchmarkStore.getState().setPatterns([]);
    await useBenchmarkStore.getState().start();
    expect(backend.calls[0].args).toMatchObject({
      volume: '/media/a',
      plan: { blockSizes: ['small', 'medium', 'large'], patterns: ['sequential', 'random'], fileBytes: 268_435_456 },
    });
    expect(useBenchmarkStore.getState().state.running).toBe(true);
  });

  it('needs a confirmation for writing and drops it when a run has finished', async () => {
    scriptedBackend({ benchmark_state: () => idle });
    const s = () => useBenchmarkStore.getState();
    s().askForWrite();
    s().cancelConfirm();
    expect(s().plan).toMatchObject({ includeWrite: false, writeConfirmed: false });
    s().askForWrite();
    s().confirmWrite();
    expect(s().plan).toMatchObject({ includeWrite: true, writeConfirmed: true });
    await s().refresh();
    expect(s().plan).toMatchObject({ includeWrite: false, writeConfirmed: false });
  });

  it('keeps the state when a start is refused', async () => {
    scriptedBackend({ benchmark_start: () => Promise.reject('Es läuft schon eine Messung.') });
    useBenchmarkStore.getState().select('/media/a');
    await useBenchmarkStore.getState().start();
    expect(useBenchmarkStore.getState()).toMatchObject({ error: 'Es läuft schon eine Messung.', state: idle });
  });
});
