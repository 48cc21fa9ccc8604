import { tr } from '../../shell/i18n';
import { VIEW_IDS, type ViewId } from '../../stores/appStore';
import { MANUAL_PAGES } from './pages';

// The manual's data: pages of sections of blocks, and the navigation groups
// that order them. The texts are chosen in the page language when the tables
// are built, like every other table of the page.

export const BASICS_PAGE_IDS = ['quality', 'rights', 'about', 'files', 'keys'] as const;
export type BasicsPageId = (typeof BASICS_PAGE_IDS)[number];
export type ManualPageId = 'start' | ViewId | BasicsPageId;

/** Every page id in navigation order, which also numbers the printed pages. */
export const MANUAL_PAGE_IDS: readonly ManualPageId[] = ['start', ...VIEW_IDS, ...BASICS_PAGE_IDS];

export type ManualBlock =
  | { kind: 'text'; text: string }
  | { kind: 'list'; items: string[] }
  | { kind: 'facts'; rows: Array<{ term: string; detail: string }> }
  /** Key names as `SHORTCUTS` writes them ("Strg" is the platform's modifier); shown through `keyLabels`. */
  | { kind: 'keys'; rows: Array<{ keys: string[]; detail: string }> }
  | { kind: 'note'; text: string }
  /** The five data-quality markers with label and explanation; no content of its own. */
  | { kind: 'quality' };

export interface ManualSection {
  title: string;
  blocks: ManualBlock[];
}

export interface ManualPage {
  id: ManualPageId;
  title: string;
  /** One sentence: the page's intro, its tool tip in the navigation and its line in the printed contents. */
  intro: string;
  sections: ManualSection[];
}

export interface ManualNavGroup {
  title: string;
  pages: ManualPageId[];
}

export const MANUAL_NAV = (): ManualNavGroup[] => [
  { title: tr('Einstieg', 'Introduction'), pages: ['start'] },
  { title: tr('Ansichten', 'Views'), pages: [...VIEW_IDS] },
  { title: tr('Grundlagen', 'Basics'), pages: [...BASICS_PAGE_IDS] },
];

export function isManualPageId(id: string): id is ManualPageId {
  return (MANUAL_PAGE_IDS as readonly string[]).includes(id);
}

/** The page of `id`; an id that is not a page is a programming error. */
export function manualPage(id: string): ManualPage {
  const page = isManualPageId(id) ? MANUAL_PAGES().find((p) => p.id === id) : undefined;
  if (!page) throw new Error(`Unbekannte Handbuchseite: ${id}`);
  return page;
}
