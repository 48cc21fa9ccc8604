import { create } from 'zustand';
import type { EventTone } from '../shell/events';
import type { DeviceEvent, EventFrame } from '../shell/wire.gen';

const EVENT_CAP = 200;

interface EventState {
  events: DeviceEvent[];
  droppedCount: number;
  discardedCount: number;
  toneFilter: EventTone | null;
  query: string;
  paused: boolean;
  ingest: (frame: EventFrame) => void;
  clear: () => void;
  setToneFilter: (tone: EventTone | null) => void;
  setQuery: (query: string) => void;
  setPaused: (paused: boolean) => void;
}

/** No event kept and none lost: the start, and what clearing the log goes back to. */
const EMPTY_LOG: Pick<EventState, 'events' | 'droppedCount' | 'discardedCount'> = {
  events: [],
  droppedCount: 0,
  discardedCount: 0,
};

export const useEventStore = create<EventState>()((set) => ({
  ...EMPTY_LOG,
  toneFilter: null,
  query: '',
  paused: false,

  ingest: (frame) =>
    set((s) => {
      const merged = [...[...frame.events].reverse(), ...s.events];
      const cut = Math.max(0, merged.length - EVENT_CAP);
      return {
        events: cut > 0 ? merged.slice(0, EVENT_CAP) : merged,
        discardedCount: s.discardedCount + cut,
        droppedCount: s.droppedCount + (frame.droppedCount ?? 0),
      };
    }),
  clear: () => set(EMPTY_LOG),
  setToneFilter: (toneFilter) => set({ toneFilter }),
  setQuery: (query) => set({ query }),
  setPaused: (paused) => set({ paused }),
}));
