import { create } from 'zustand';

interface PowerSourcesDialogState {
  isOpen: boolean;
  open: () => void;
  close: () => void;
}

export const usePowerSourcesDialog = create<PowerSourcesDialogState>()((set) => ({
  isOpen: false,
  open: () => set({ isOpen: true }),
  close: () => set({ isOpen: false }),
}));
