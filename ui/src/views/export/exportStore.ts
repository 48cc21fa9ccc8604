import { create } from 'zustand';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { tr } from '../../shell/i18n';
import { useConfigStore } from '../../stores/configStore';
import { buildRequest, defaultFormat, type ExportSettings } from './model';
import type {
  ExportCapabilities,
  ExportFormat,
  ExportKind,
  ExportOptions,
  ExportOutcome,
  ExportRequest,
  LastRun,
  PickedFolder,
  Schedule,
} from '../../shell/wire.gen';

interface ExportState {
  capabilities: ExportCapabilities | null;
  schedules: Schedule[];
  runs: LastRun[];
  loaded: boolean;
  busy: boolean;
  error: string | null;
  outcome: ExportOutcome | null;
  open: ExportRequest | null;
  target: string;
  load: () => Promise<void>;
  openDialog: (kind: ExportKind, deviceId?: string | null) => Promise<void>;
  closeDialog: () => void;
  setKind: (kind: ExportKind) => void;
  setFormat: (format: ExportFormat) => void;
  setOption: (options: Partial<ExportOptions>) => void;
  setTarget: (text: string) => void;
  suggestTarget: () => Promise<void>;
  run: () => Promise<void>;
  reveal: () => Promise<void>;
  saveSchedules: (list: Schedule[]) => Promise<void>;
  runSchedule: (id: string) => Promise<void>;
  pickScheduleFolder: (current: string | null) => Promise<PickedFolder | null>;
}

/** The two settings of the loaded configuration that shape a request. */
export function exportSettings(): ExportSettings {
  const config = useConfigStore.getState().config;
  return { maskSerials: config?.privacy.mask_serials === true, csvDelimiter: config?.export.csv_delimiter ?? null };
}

// Suggestions are numbered: only the newest request may fill the field, and none once the
// user has typed or browsed a path of their own since it was asked for.
const suggestions = { sent: 0, typedAfter: 0 };

export function resetExportStoreForTests(): void {
  suggestions.sent = 0;
  suggestions.typedAfter = 0;
  useExportStore.setState(useExportStore.getInitialState());
}

export const useExportStore = create<ExportState>()((set, get) => ({
  capabilities: null,
  schedules: [],
  runs: [],
  loaded: false,
  busy: false,
  error: null,
  outcome: null,
  open: null,
  target: '',

  load: async () => {
    try {
      const [caps, got] = await Promise.all([call('export_capabilities'), call('export_schedules_get')]);
      set({
        capabilities: caps,
        schedules: got?.schedules ?? [],
        runs: got?.runs ?? [],
        loaded: true,
        error: null,
      });
    } catch (reason) {
      set({ loaded: true, error: errorText(reason) });
    }
  },

  openDialog: async (kind, deviceId = null) => {
    if (!get().loaded) await get().load();
    const request = buildRequest(kind, deviceId, get().capabilities, exportSettings());
    set({ open: request, outcome: null, error: null, target: '' });
    await get().suggestTarget();
  },

  closeDialog: () => {
    if (get().busy && get().open !== null) return;
    suggestions.typedAfter = suggestions.sent;
    set({ open: null, outcome: null, error: null, target: '' });
  },

  setKind: (kind) => {
    const open = get().open;
    if (!open) return;
    const settings = exportSettings();
    const maskSerials = kind === 'systemSnapshot' || settings.maskSerials ? true : open.options.maskSerials;
    set({
      open: { ...open, kind, format: defaultFormat(get().capabilities, kind), options: { ...open.options, maskSerials } },
      outcome: null,
      error: null,
    });
    void get().suggestTarget();
  },

  setFormat: (format) => {
    const open = get().open;
    if (!open) return;
    set({ open: { ...open, format }, outcome: null, error: null });
    void get().suggestTarget();
  },

  setOption: (options) => {
    const open = get().open;
    if (!open) return;
    const merged = { ...open.options, ...options };
    if (exportSettings().maskSerials) merged.maskSerials = true;
    set({ open: { ...open, options: merged } });
  },

  setTarget: (text) => {
    suggestions.typedAfter = suggestions.sent;
    set({ target: text });
  },

  suggestTarget: async () => {
    const open = get().open;
    if (!open) return;
    const seq = ++suggestions.sent;
    try {
      const answer = await call('export_default_target', { request: open });
      if (seq !== suggestions.sent || suggestions.typedAfter >= seq || get().open === null) return;
      set({ target: typeof answer === 'string' ? answer : '' });
    } catch (reason) {
      if (seq !== suggestions.sent || get().open === null) return;
      set({ error: errorText(reason) });
    }
  },

  run: async () => {
    const { open, target } = get();
    if (!open) return;
    const path = target.trim();
    if (path === '') {
      set({ error: tr('Kein Zielpfad gewählt.', 'No target path selected.') });
      return;
    }
    set({ busy: true, error: null, outcome: null });
    try {
      const outcome = await call('run_export', { request: open, target: path });
      set({ busy: false, outcome });
    } catch (reason) {
      set({ busy: false, error: errorText(reason) });
    }
  },

  reveal: async () => {
    const outcome = get().outcome;
    if (!outcome) return;
    try {
      await call('export_reveal', { path: outcome.path });
    } catch (reason) {
      set({ error: errorText(reason) });
    }
  },

  saveSchedules: async (list) => {
    const previous = get().schedules;
    set({ schedules: list, error: null });
    try {
      await call('export_schedules_set', { schedules: list });
    } catch (reason) {
      set({ schedules: previous, error: errorText(reason) });
    }
  },

  runSchedule: async (id) => {
    set({ busy: true, error: null });
    try {
      const run = await call('export_schedule_run_now', { id });
      set((s) => ({ busy: false, runs: [...s.runs.filter((r) => r.id !== id), run], error: run.error ?? null }));
    } catch (reason) {
      set({ busy: false, error: errorText(reason) });
    }
  },

  pickScheduleFolder: async (current) => {
    set({ error: null });
    try {
      return (await call('export_schedule_pick_folder', { current })) ?? null;
    } catch (reason) {
      set({ error: errorText(reason) });
      return null;
    }
  },
}));
