import { create } from 'zustand';
import type { ManualPageId } from './model';

// Whether the manual window is open and which page it shows. Lives for the session only.

interface ManualState {
  isOpen: boolean;
  page: ManualPageId;
  /** Opens at `page`, or at the page shown last. */
  open: (page?: ManualPageId) => void;
  /** Closes; the page stays for the next opening. */
  close: () => void;
  /** Closes when open, otherwise opens like `open`. */
  toggle: (page?: ManualPageId) => void;
  setPage: (page: ManualPageId) => void;
}

export const useManualStore = create<ManualState>()((set, get) => ({
  isOpen: false,
  page: 'start',
  open: (page) => set({ isOpen: true, page: page ?? get().page }),
  close: () => set({ isOpen: false }),
  toggle: (page) => (get().isOpen ? get().close() : get().open(page)),
  setPage: (page) => set({ page }),
}));

export function resetManualStoreForTests(): void {
  useManualStore.setState(useManualStore.getInitialState());
}
