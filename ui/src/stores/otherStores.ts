import { create } from 'zustand';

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

interface UpdateState {
  status: UpdateStatus;
  withdrawn: boolean;
  version: string | null;
  current: string | null;
}

export const useUpdateStore = create<UpdateState>()(() => ({
  status: 'idle',
  withdrawn: false,
  version: null,
  current: null,
}));

export interface DeviceRow {
  stableId: string;
  displayName: string;
  vid: number;
  pid: number;
  vendorName: string | null;
  serialNumber: string | null;
  portKey: { controllerId: number; portChain: number[] } | null;
  instanceId: string | null;
}

interface DevicesState {
  rows: DeviceRow[];
}

export const useDevicesStore = create<DevicesState>()(() => ({ rows: [] }));
