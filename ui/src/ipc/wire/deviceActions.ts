// What the device actions answer: which actions a device offers, how one ended, and the
// names and favourites the user gave.

export type { ActionCapabilities, ActionId, ActionResult, Availability, UserMeta } from '../../shell/wire.gen';

export const ACTION_IDS = ['eject', 'disable', 'enable', 'restart', 'cyclePort'] as const;
