import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { useConfigStore } from '../../stores/configStore';
import { resetExportStoreForTests, useExportStore } from './exportStore';
import { buildRequest, defaultFormat, formatsOf, localeFor, newSchedule, sizeText } from './model';
import type { ExportCapabilities } from '../../shell/wire.gen';

const caps: ExportCapabilities = {
  matrix: [
    ['deviceList', ['csv', 'json', 'html', 'pdf']],
    ['deviceDetail', ['json', 'html', 'pdf']],
    ['systemSnapshot', ['json', 'html', 'pdf']],
  ],
  pdfAvailable: true,
};

function withConfig(privacy: boolean, delimiter: string | null) {
  useConfigStore.setState({
    config: { privacy: { mask_serials: privacy }, export: { csv_delimiter: delimiter } } as never,
  });
}

const answers = (extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) => ({
  export_capabilities: () => caps,
  export_schedules_get: () => ({ schedules: [], runs: [] }),
  export_default_target: (a: Record<string, unknown>) => {
    const r = a.request as { kind: string; format: string };
    return `/home/u/Kalvera-${r.kind}.${r.format}`;
  },
  ...extra,
});

beforeEach(() => {
  setLanguage('en');
  resetExportStoreForTests();
  useConfigStore.setState({ config: null });
});

describe('export model', () => {
  it.each([
    [0, '0 B', '0 B'],
    [999, '999 B', '999 B'],
    [1000, '1.0 kB', '1,0 kB'],
    [999_949, '999.9 kB', '999,9 kB'],
    [1_000_000, '1.0 MB', '1,0 MB'],
    [268_435_456, '268.4 MB', '268,4 MB'],
  ])('size text of %i bytes', (bytes, en, de) => {
    setLanguage('en');
    expect(sizeText(bytes)).toBe(en);
    setLanguage('de');
    expect(sizeText(bytes)).toBe(de);
  });

  it('takes formats from the capability matrix and falls back to json without it', () => {
    expect(formatsOf(caps, 'deviceList')).toEqual(['csv', 'json', 'html', 'pdf']);
    expect(defaultFormat(caps, 'deviceDetail')).toBe('json');
    expect(formatsOf(null, 'deviceList')).toEqual([]);
    expect(defaultFormat(null, 'deviceList')).toBe('json');
    expect(defaultFormat(caps, 'topology')).toBe('json');
  });

  it.each([
    [';', 'en', 'de'],
    [',', 'de', 'en'],
    ['auto', 'de', 'de'],
    [null, 'en', 'en'],
  ] as const)('delimiter %s with UI %s gives locale %s', (delimiter, ui, want) => {
    expect(localeFor(delimiter, ui)).toBe(want);
  });

  it('builds requests with the device scope, masking and the clock offset', () => {
    const winter = new Date('2026-01-15T12:00:00Z');
    const one = buildRequest('deviceList', 'dev-1', caps, { maskSerials: false, csvDelimiter: null }, winter);
    expect(one.scope).toEqual({ kind: 'device', deviceId: 'dev-1' });
    expect(one.format).toBe('csv');
    expect(one.options.maskSerials).toBe(false);
    expect(one.options.timezoneOffsetMinutes === -winter.getTimezoneOffset()).toBe(true);
    const all = buildRequest('systemSnapshot', null, caps, { maskSerials: false, csvDelimiter: ',' });
    expect(all.scope).toEqual({ kind: 'everything' });
    expect(all.options).toMatchObject({ maskSerials: true, includeRawDescriptors: false, locale: 'en' });
    expect(buildRequest('deviceList', null, caps, { maskSerials: true, csvDelimiter: null }).options.maskSerials).toBe(true);
  });

  it('makes a new schedule as a daily masked html snapshot keeping seven files', () => {
    expect(newSchedule(1_700_000_000_000, { targetDir: '/x', targetBookmark: null })).toEqual({
      id: `plan-${(1_700_000_000_000).toString(36)}`,
      kind: 'systemSnapshot',
      format: 'html',
      interval: 'daily',
      targetDir: '/x',
      targetBookmark: null,
      retentionCount: 7,
      enabled: true,
      maskSerials: true,
    });
  });
});

describe('export store', () => {
  it('opens from the devices view with csv, the suggested target and the delimiter locale', async () => {
    withConfig(false, ';');
    scriptedBackend(answers());
    await useExportStore.getState().openDialog('deviceList');
    const s = useExportStore.getState();
    expect(s.open).toMatchObject({ kind: 'deviceList', format: 'csv', options: { maskSerials: false, locale: 'de' } });
    expect(s.target).toBe('/home/u/Kalvera-deviceList.csv');
  });

  it('keeps the mask when switching from the snapshot to the device list and changes the format', async () => {
    scriptedBackend(answers());
    await useExportStore.getState().openDialog('systemSnapshot');
    expect(useExportStore.getState().open).toMatchObject({ format: 'json', options: { maskSerials: true } });
    useExportStore.getState().setKind('deviceList');
    expect(useExportStore.getState().open).toMatchObject({ format: 'csv', options: { maskSerials: true } });
  });

  it('forces masking while the setting is on', async () => {
    withConfig(true, null);
    scriptedBackend(answers());
    await useExportStore.getState().openDialog('deviceList');
    useExportStore.getState().setOption({ maskSerials: false });
    expect(useExportStore.getState().open?.options.maskSerials).toBe(true);
  });

  it('refuses a blank target without sending anything', async () => {
    const backend = scriptedBackend(answers({ export_default_target: () => Promise.reject('Kein Ordner.') }));
    await useExportStore.getState().openDialog('deviceList');
    expect(useExportStore.getState().error).toBe('Kein Ordner.');
    useExportStore.getState().setTarget('   ');
    await useExportStore.getState().run();
    expect(useExportStore.getState().error).toBe('No target path selected.');
    expect(backend.calls.some((c) => c.cmd === 'run_export')).toBe(false);
  });

  it('sends the trimmed target and keeps the outcome; a refusal shows its sentence', async () => {
    let refuse = false;
    const backend = scriptedBackend(
      answers({
        run_export: (a) => (refuse ? Promise.reject('Der Ordner existiert nicht.') : { path: a.target, bytes: 1234 }),
      }),
    );
    await useExportStore.getState().openDialog('deviceList', 'dev-9');
    useExportStore.getState().setTarget('  /tmp/a.csv ');
    await useExportStore.getState().run();
    const call = backend.calls.find((c) => c.cmd === 'run_export')!;
    expect(call.args).toMatchObject({ target: '/tmp/a.csv', request: { scope: { kind: 'device', deviceId: 'dev-9' } } });
    expect(useExportStore.getState()).toMatchObject({ busy: false, outcome: { path: '/tmp/a.csv', bytes: 1234 } });
    refuse = true;
    await useExportStore.getState().run();
    expect(useExportStore.getState()).toMatchObject({ busy: false, outcome: null, error: 'Der Ordner existiert nicht.' });
  });

  it('never lets a late suggestion overwrite a typed path, and only the newest suggestion counts', async () => {
    const pending: Array<(v: string) => void> = [];
    scriptedBackend(answers({ export_default_target: () => new Promise<string>((resolve) => pending.push(resolve)) }));
    const opening = useExportStore.getState().openDialog('deviceList');
    await new Promise((r) => setTimeout(r, 0));
    useExportStore.getState().setTarget('/mine.csv');
    pending[0]('/suggested.csv');
    await opening;
    expect(useExportStore.getState().target).toBe('/mine.csv');

    // two format changes: the older answer arrives last and is dropped
    useExportStore.getState().setFormat('json');
    useExportStore.getState().setFormat('html');
    await new Promise((r) => setTimeout(r, 0));
    pending[2]('/new.html');
    await new Promise((r) => setTimeout(r, 0));
    pending[1]('/old.json');
    await new Promise((r) => setTimeout(r, 0));
    expect(useExportStore.getState().target).toBe('/new.html');
  });

  it('a failed load still lets the dialog open with json', async () => {
    scriptedBackend(answers({ export_capabilities: () => Promise.reject('Nicht lesbar.') }));
    await useExportStore.getState().openDialog('deviceList');
    expect(useExportStore.getState()).toMatchObject({ loaded: true, open: { format: 'json' } });
  });

  it('puts the previous schedules back when saving is refused and records a run', async () => {
    const plan = newSchedule(1, { targetDir: '/x', targetBookmark: null });
    scriptedBackend(
      answers({
        export_schedules_set: () => Promise.reject('Dem Plan fehlt der Zielordner.'),
        export_schedule_run_now: (a) => ({ id: a.id, ranAtMs: 5, error: 'Platte voll.', files: [] }),
      }),
    );
    await useExportStore.getState().saveSchedules([plan]);
    expect(useExportStore.getState()).toMatchObject({ schedules: [], error: 'Dem Plan fehlt der Zielordner.' });
    useExportStore.setState({
      runs: [
        { id: plan.id, ranAtMs: 1, error: null, files: [] },
        { id: 'other', ranAtMs: 2, error: null, files: [] },
      ],
    });
    await useExportStore.getState().runSchedule(plan.id);
    const s = useExportStore.getState();
    expect(s.runs.map((r) => r.id)).toEqual(['other', plan.id]);
    expect(s).toMatchObject({ busy: false, error: 'Platte voll.' });
  });
});
