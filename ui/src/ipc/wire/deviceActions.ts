// What the device actions answer: which actions a device offers, how one ended, and the
// names and favourites the user gave.

export const ACTION_IDS = ['eject', 'disable', 'enable', 'restart', 'cyclePort'] as const;
export type ActionId = (typeof ACTION_IDS)[number];

export type Availability = { state: 'available' } | { state: 'needsElevation' } | { state: 'unsupported'; reason: string };

export type ActionCapabilities = Record<ActionId | 'renameLocal' | 'writeFriendlyName', Availability>;

export type ActionResult =
  | { outcome: 'ok' }
  | { outcome: 'vetoed'; explanation: string; component: string | null }
  | { outcome: 'failed'; reason: string; explanation: string };

export interface UserMeta {
  customNames: Array<[string, string]>;
  favorites: string[];
  groups: unknown[];
}
