import { create } from 'zustand';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import type { LoadState } from '../../stores/appStore';
import { keepUnchangedRows } from './model';
import type { ObservationRow, RecordedDeviceRow } from '../../shell/wire.gen';

export interface SessionsEntry {
  loading: boolean;
  rows: ObservationRow[] | null;
  error: string | null;
}

export interface TimelineState {
  loading: boolean;
  loaded: boolean;
  fromMs: number;
  toMs: number;
  sessions: ObservationRow[];
  truncated: boolean;
  error: string | null;
}

export const TIMELINE_START: TimelineState = {
  loading: false,
  loaded: false,
  fromMs: 0,
  toMs: 0,
  sessions: [],
  truncated: false,
  error: null,
};

interface HistoryState {
  recorded: RecordedDeviceRow[];
  recordedState: LoadState;
  recordedError: string | null;
  recordedAtMs: number;
  sessions: Record<string, SessionsEntry>;
  timeline: TimelineState;

  loadRecorded: () => Promise<void>;
  loadSessions: (deviceId: string) => Promise<void>;
  closeSessions: (deviceId: string) => void;
  loadTimeline: (fromMs: number, toMs: number) => Promise<void>;
  forgetDevice: (deviceId: string) => Promise<string | null>;
  resetRecorded: () => void;
}

// Request counters: an answer is applied only while its number is still the newest.
let recordedRequest = 0;
let timelineRequest = 0;

/** The wall clock; tests replace it. */
export const historyClock = { now: (): number => Date.now() };

/** What the store holds before the first read, and again once the recorded history is wiped. */
const NOTHING_RECORDED: Pick<HistoryState, 'recorded' | 'recordedState' | 'recordedError' | 'sessions' | 'timeline'> = {
  recorded: [],
  recordedState: 'idle',
  recordedError: null,
  sessions: {},
  timeline: TIMELINE_START,
};

export const useHistoryStore = create<HistoryState>()((set, get) => ({
  ...NOTHING_RECORDED,
  recordedAtMs: 0,

  loadRecorded: async () => {
    if (get().recordedState !== 'ready') set({ recordedState: 'loading', recordedError: null });
    const ticket = ++recordedRequest;
    try {
      const rows = await call('history_recorded');
      if (ticket !== recordedRequest) return;
      set({
        recorded: keepUnchangedRows(get().recorded, rows),
        recordedState: 'ready',
        recordedError: null,
        recordedAtMs: historyClock.now(),
      });
      const present = new Set(rows.map((r) => r.deviceId));
      for (const deviceId of Object.keys(get().sessions)) {
        if (present.has(deviceId)) void get().loadSessions(deviceId);
        else get().closeSessions(deviceId);
      }
    } catch (reason) {
      if (ticket !== recordedRequest) return;
      set({ recordedState: 'error', recordedError: errorText(reason) });
    }
  },

  loadSessions: async (deviceId) => {
    const before = get().sessions[deviceId];
    set((s) => ({ sessions: { ...s.sessions, [deviceId]: { loading: true, rows: before?.rows ?? null, error: null } } }));
    let entry: SessionsEntry;
    try {
      const rows = await call('history_device_sessions', { deviceId });
      entry = { loading: false, rows, error: null };
    } catch (reason) {
      entry = { loading: false, rows: null, error: errorText(reason) };
    }
    set((s) => (deviceId in s.sessions ? { sessions: { ...s.sessions, [deviceId]: entry } } : {}));
  },

  closeSessions: (deviceId) =>
    set((s) => {
      if (!(deviceId in s.sessions)) return {};
      const sessions = { ...s.sessions };
      delete sessions[deviceId];
      return { sessions };
    }),

  loadTimeline: async (fromMs, toMs) => {
    const ticket = ++timelineRequest;
    set((s) => ({ timeline: { ...s.timeline, loading: true } }));
    try {
      const answer = await call('history_timeline', { fromMs, toMs });
      if (ticket !== timelineRequest) return;
      set({
        timeline: {
          loading: false,
          loaded: true,
          fromMs,
          toMs,
          sessions: answer.sessions,
          truncated: answer.truncated,
          error: null,
        },
      });
    } catch (reason) {
      if (ticket !== timelineRequest) return;
      set({ timeline: { ...TIMELINE_START, fromMs, toMs, error: errorText(reason) } });
    }
  },

  forgetDevice: async (deviceId) => {
    try {
      await call('history_forget_device', { deviceId });
    } catch (reason) {
      return errorText(reason);
    }
    recordedRequest += 1;
    timelineRequest += 1;
    get().closeSessions(deviceId);
    set((s) => ({
      recorded: s.recorded.filter((r) => r.deviceId !== deviceId),
      timeline: { ...s.timeline, loading: false, sessions: s.timeline.sessions.filter((r) => r.deviceId !== deviceId) },
    }));
    return null;
  },

  resetRecorded: () => {
    recordedRequest += 1;
    timelineRequest += 1;
    set(NOTHING_RECORDED);
  },
}));
