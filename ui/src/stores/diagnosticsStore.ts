import { create } from 'zustand';

// The slice of the diagnostics store that other views read: the finding counts per severity
// as `diagnostics_list` last answered them. The diagnostics view fills it.

export type SeverityCount = [string, number];

interface DiagnosticsState {
  data: { counts: SeverityCount[] } | null;
}

export const useDiagnosticsStore = create<DiagnosticsState>()(() => ({ data: null }));
