// The page's views in sidebar order; the stores keep the active one by this id.

export const VIEW_IDS = [
  'overview',
  'devices',
  'topology',
  'power',
  'traffic',
  'history',
  'events',
  'diagnostics',
  'settings',
] as const;
export type ViewId = (typeof VIEW_IDS)[number];
