import { create } from 'zustand';
import { call } from '../ipc/commands';
import { errorText, updateFailure } from '../shell/errors';
import type { UpdateAnswer } from '../shell/wire.gen';

// The update check: its answer for the status bar and the settings, and the installation.

type UpdateStatus = 'idle' | 'upToDate' | 'available' | 'unsupported';

interface UpdateState {
  /** The last answer of `update_check`, or null before the first. */
  answer: UpdateAnswer | null;
  /** The answer's state ('idle' before the first), with its version fields for the status bar. */
  status: UpdateStatus;
  version: string | null;
  current: string | null;
  notes: string | null;
  busy: boolean;
  error: string | null;
  withdrawn: boolean;
  checkedOnStart: boolean;
  check: () => Promise<void>;
  /** The automatic check: `update_check` at most once per page life. */
  checkOnce: () => Promise<void>;
  install: () => Promise<void>;
}

function fromAnswer(answer: UpdateAnswer) {
  return {
    answer,
    status: answer.state as UpdateStatus,
    version: answer.state === 'available' ? answer.version : null,
    current: answer.state === 'unsupported' ? null : answer.current,
    notes: answer.state === 'available' ? answer.notes : null,
  };
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  answer: null,
  status: 'idle',
  version: null,
  current: null,
  notes: null,
  busy: false,
  error: null,
  withdrawn: false,
  checkedOnStart: false,
  check: async () => {
    set({ busy: true, error: null, withdrawn: false });
    try {
      const answer = await call('update_check');
      set({ ...fromAnswer(answer), busy: false });
    } catch (reason) {
      set({ busy: false, error: errorText(reason) });
    }
  },
  checkOnce: async () => {
    if (get().checkedOnStart) return;
    set({ checkedOnStart: true });
    await get().check();
  },
  install: async () => {
    set({ busy: true, error: null });
    try {
      await call('update_install');
      // a successful installation restarts the program before anything else happens
    } catch (reason) {
      const failure = updateFailure(reason);
      set({ busy: false, error: failure.message, withdrawn: failure.withdrawsOffer });
    }
  },
}));

export function resetUpdateCheckForTests(): void {
  useUpdateStore.setState(useUpdateStore.getInitialState());
}
