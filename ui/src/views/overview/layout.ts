import { tr } from '../../shell/i18n';

// The overview's arrangement of tiles: reading, writing and changing it.

export const DEFAULT_TILE_ORDER = [
  'connectedDevices',
  'controllers',
  'activeHubs',
  'speedDistribution',
  'warnings',
  'currentTraffic',
  'totalTraffic',
  'powerInfo',
  'powerDistribution',
  'topTalkers',
  'recentEvents',
] as const;

export type TileId = (typeof DEFAULT_TILE_ORDER)[number];

const TILES: Record<TileId, { title: [string, string]; width: number }> = {
  connectedDevices: { title: ['Verbundene Geräte', 'Connected devices'], width: 3 },
  controllers: { title: ['Controller', 'Controllers'], width: 6 },
  activeHubs: { title: ['Aktive Hubs', 'Active hubs'], width: 3 },
  speedDistribution: { title: ['Geschwindigkeiten', 'Speeds'], width: 6 },
  warnings: { title: ['Auffälligkeiten', 'Issues'], width: 6 },
  currentTraffic: { title: ['Aktueller Durchsatz', 'Current throughput'], width: 6 },
  totalTraffic: { title: ['Datenvolumen der Sitzung', 'Session data volume'], width: 3 },
  powerInfo: { title: ['Energie', 'Power'], width: 3 },
  powerDistribution: { title: ['Energie je Hub', 'Power per hub'], width: 6 },
  topTalkers: { title: ['Aktivste Geräte', 'Most active devices'], width: 6 },
  recentEvents: { title: ['Letzte Ereignisse', 'Recent events'], width: 6 },
};

export const tileTitle = (id: TileId): string => tr(...TILES[id].title);
export const tileWidth = (id: TileId): number => TILES[id].width;

export interface OverviewLayout {
  version: 1;
  order: TileId[];
  hidden: TileId[];
}

export const defaultLayout = (): OverviewLayout => ({ version: 1, order: [...DEFAULT_TILE_ORDER], hidden: [] });

const isTileId = (value: unknown): value is TileId => typeof value === 'string' && Object.hasOwn(TILES, value);

/** Reads the stored text; anything unreadable gives the default or the filtered layout. */
export function parseOverviewLayout(text: string | null | undefined): OverviewLayout {
  if (text == null || text.trim() === '') return defaultLayout();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return defaultLayout();
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return defaultLayout();
  const raw = value as { order?: unknown; hidden?: unknown };
  const order: TileId[] = [];
  if (Array.isArray(raw.order)) {
    for (const id of raw.order) if (isTileId(id) && !order.includes(id)) order.push(id);
  }
  for (const id of DEFAULT_TILE_ORDER) if (!order.includes(id)) order.push(id);
  const hidden = Array.isArray(raw.hidden) ? raw.hidden.filter(isTileId) : [];
  return { version: 1, order, hidden };
}

export function serializeOverviewLayout(layout: OverviewLayout): string {
  return JSON.stringify({ version: 1, order: layout.order, hidden: layout.hidden });
}

/** Moves a tile to an index (limited to the list); hidden tiles are unchanged. */
export function moveTile(layout: OverviewLayout, id: TileId, index: number): OverviewLayout {
  const rest = layout.order.filter((t) => t !== id);
  const at = Math.min(Math.max(Math.trunc(index), 0), rest.length);
  rest.splice(at, 0, id);
  return { ...layout, order: rest };
}

export function toggleTileHidden(layout: OverviewLayout, id: TileId): OverviewLayout {
  const hidden = layout.hidden.includes(id) ? layout.hidden.filter((t) => t !== id) : [...layout.hidden, id];
  return { ...layout, hidden };
}

export const sameLayout = (a: OverviewLayout, b: OverviewLayout): boolean =>
  serializeOverviewLayout(a) === serializeOverviewLayout(b);

/** Grid columns for a container width in px (1 rem = 16 px). */
export function gridColumns(widthPx: number): 1 | 2 | 12 {
  if (widthPx >= 64 * 16) return 12;
  if (widthPx >= 42 * 16) return 2;
  return 1;
}
