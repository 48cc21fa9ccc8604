// The answer of the update check.

export type UpdateAnswer =
  | { state: 'upToDate'; current: string }
  | { state: 'unsupported' }
  | { state: 'available'; current: string; version: string; notes: string | null };
