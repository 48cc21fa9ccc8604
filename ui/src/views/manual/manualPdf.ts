import { create } from 'zustand';
import { call } from '../../ipc/commands';
import { errorText } from '../../shell/errors';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { filesFolder } from './texts';

// Writing the manual as PDF: the printable builder is a chunk of its own, loaded the first time it is needed.

type Builder = typeof import('./manualHtml');

let builder: Promise<Builder> | null = null;

export function loadManualBuilder(): Promise<Builder> {
  if (!builder) {
    builder = import('./manualHtml').catch((reason: unknown) => {
      // A failed load may work on the next attempt.
      builder = null;
      throw reason;
    });
  }
  return builder;
}

interface ManualPdfState {
  busy: boolean;
  /** The reason of the last failed attempt, cleared when the next one starts. */
  error: string | null;
  write: () => Promise<void>;
}

export const useManualPdf = create<ManualPdfState>()((set, get) => ({
  busy: false,
  error: null,
  write: async () => {
    if (get().busy) return;
    set({ busy: true, error: null });
    try {
      const { buildManualHtml } = await loadManualBuilder();
      const version = useAppStore.getState().appInfo?.version || null;
      const html = await buildManualHtml(version, filesFolder(useConfigStore.getState().path));
      await call('open_manual_pdf', { html });
      set({ busy: false });
    } catch (reason) {
      set({ busy: false, error: errorText(reason) });
    }
  },
}));

export function resetManualPdfForTests(): void {
  useManualPdf.setState(useManualPdf.getInitialState());
}
