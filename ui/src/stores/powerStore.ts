import { useEffect } from 'react';
import { create } from 'zustand';
import { call } from '../ipc/commands';
import { errorText } from '../shell/errors';
import type { BusSnapshot, HubPowerFacts, SystemPowerFacts, UsbHub } from '../shell/wire.gen';

// Power facts of the system and the hubs, tied to the snapshot they were read for; shared by
// the overview's power tiles, the topology's budget outlines and the power view.

interface PowerState {
  system: SystemPowerFacts | null;
  hubs: HubPowerFacts[];
  error: string | null;
  loadedSeq: number | null;
  load: (seq: number | null) => Promise<void>;
  ensure: (seq: number | null) => void;
}

let loadCounter = 0;
let everLoaded = false;

export const usePowerStore = create<PowerState>()((set, get) => ({
  system: null,
  hubs: [],
  error: null,
  loadedSeq: null,

  load: async (seq) => {
    const ticket = ++loadCounter;
    everLoaded = true;
    // The seq is noted at once so that a second ensure for the same snapshot waits for this load.
    set({ loadedSeq: seq });
    try {
      const [system, hubs] = await Promise.all([call('get_system_power'), call('get_power_budgets')]);
      if (ticket !== loadCounter) return;
      set({
        system,
        hubs: Array.isArray(hubs) ? hubs : [],
        error: null,
        loadedSeq: seq,
      });
    } catch (reason) {
      if (ticket !== loadCounter) return;
      set({ error: errorText(reason), loadedSeq: seq });
    }
  },

  ensure: (seq) => {
    if (!everLoaded || get().loadedSeq !== seq) void get().load(seq);
  },
}));

/** Puts the store back to its first state (tests). */
export function resetPowerStoreForTests(): void {
  loadCounter = 0;
  everLoaded = false;
  usePowerStore.setState(usePowerStore.getInitialState());
}

// ---- which views are on screen ----

const visibleCounts = new Map<string, number>();

/** Raises the count of a view; the step from 0 to 1 tells the backend. */
export function showView(view: string): void {
  const before = visibleCounts.get(view) ?? 0;
  visibleCounts.set(view, before + 1);
  if (before === 0) call('set_view_visibility', { view, visible: true }).catch(() => {});
}

/** Lowers the count of a view (never below 0); reaching 0 tells the backend. */
export function hideView(view: string): void {
  const before = visibleCounts.get(view) ?? 0;
  if (before === 0) return;
  visibleCounts.set(view, before - 1);
  if (before === 1) call('set_view_visibility', { view, visible: false }).catch(() => {});
}

export function visibleCount(view: string): number {
  return visibleCounts.get(view) ?? 0;
}

export function resetViewVisibilityForTests(): void {
  visibleCounts.clear();
}

/** Holds the view as shown while the calling component is mounted. */
export function useViewVisibility(view: string): void {
  useEffect(() => {
    showView(view);
    return () => hideView(view);
  }, [view]);
}

// ---- readable hub names ----

/** Readable labels of the hubs of a snapshot, by hub instance id. */
export function hubLabels(snapshot: BusSnapshot | null | undefined): Map<string, string> {
  const labels = new Map<string, string>();
  if (!snapshot) return labels;
  const walk = (hub: UsbHub, path: string) => {
    for (const port of hub.ports) {
      const device = port.device;
      if (!device?.childHub) continue;
      const childPath = `${path} · Port ${port.number}`;
      labels.set(device.childHub.instanceId, device.product ? `${device.product} · ${childPath}` : childPath);
      walk(device.childHub, childPath);
    }
  };
  for (const controller of snapshot.controllers) {
    labels.set(controller.rootHub.instanceId, controller.name);
    walk(controller.rootHub, controller.name);
  }
  return labels;
}

/** The part of a hub id after its last backslash, or the whole id. */
export function hubIdTail(id: string): string {
  const at = id.lastIndexOf('\\');
  return at < 0 ? id : id.slice(at + 1);
}

/** Hub instance id → budget utilisation in percent, for hubs whose budget has a value. */
export function budgetByHub(hubs: HubPowerFacts[]): Map<string, number> {
  const map = new Map<string, number>();
  for (const h of hubs) {
    const value = h.budget?.utilizationPct?.value;
    if (typeof value === 'number') map.set(h.hub, value);
  }
  return map;
}

/** Over budget above 100 %, high from 90 %. */
export function budgetLevel(pct: number | null | undefined): 'over' | 'high' | null {
  if (typeof pct !== 'number') return null;
  if (pct > 100) return 'over';
  if (pct >= 90) return 'high';
  return null;
}
