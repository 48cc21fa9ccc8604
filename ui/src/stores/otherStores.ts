import { create } from 'zustand';
import { api } from '../ipc/commands';
import { errorText } from '../shell/errors';

// The slices of other views' stores that the chrome drives. Their views fill them in.

export type ReportKind =
  | 'deviceList'
  | 'topology'
  | 'powerReport'
  | 'trafficReport'
  | 'eventLog'
  | 'diagnosticsReport'
  | 'systemSnapshot';

interface ExportState {
  isOpen: boolean;
  kind: ReportKind | null;
  deviceId: string | null;
  openDialog: (kind: ReportKind, deviceId?: string | null) => void;
  closeDialog: () => void;
}

export const useExportStore = create<ExportState>()((set) => ({
  isOpen: false,
  kind: null,
  deviceId: null,
  openDialog: (kind, deviceId = null) => set({ isOpen: true, kind, deviceId }),
  closeDialog: () => set({ isOpen: false }),
}));

interface ManualState {
  isOpen: boolean;
  page: string;
  open: (page: string) => void;
  toggle: (page: string) => void;
  close: () => void;
}

export const useManualStore = create<ManualState>()((set, get) => ({
  isOpen: false,
  page: 'start',
  open: (page) => set({ isOpen: true, page }),
  toggle: (page) => (get().isOpen ? set({ isOpen: false }) : set({ isOpen: true, page })),
  close: () => set({ isOpen: false }),
}));

export type UpdateStatus = 'idle' | 'checking' | 'upToDate' | 'available' | 'error';

type UpdateAnswer =
  | { state: 'upToDate'; current: string }
  | { state: 'unsupported' }
  | { state: 'available'; current: string; version: string; notes: string | null };

interface UpdateState {
  status: UpdateStatus | 'unsupported';
  withdrawn: boolean;
  version: string | null;
  current: string | null;
  error: string | null;
  /** The check on start: `update_check` at most once per page life. */
  checkOnce: () => Promise<void>;
}

let updateChecked = false;

export const useUpdateStore = create<UpdateState>()((set) => ({
  status: 'idle',
  withdrawn: false,
  version: null,
  current: null,
  error: null,
  checkOnce: async () => {
    if (updateChecked) return;
    updateChecked = true;
    set({ status: 'checking', error: null });
    try {
      const answer = (await api.updateCheck()) as UpdateAnswer;
      if (answer.state === 'available') {
        set({ status: 'available', version: answer.version, current: answer.current, withdrawn: false });
      } else if (answer.state === 'upToDate') {
        set({ status: 'upToDate', current: answer.current });
      } else {
        set({ status: 'unsupported' });
      }
    } catch (reason) {
      set({ status: 'error', error: errorText(reason) });
    }
  },
}));

export function resetUpdateCheckForTests(): void {
  updateChecked = false;
}

// The device rows live in the Devices view's store; the palette reads them from there.
export { useDevicesStore } from '../views/devices/devicesStore';
export type { FlatDeviceRow as DeviceRow } from '../views/devices/model';
