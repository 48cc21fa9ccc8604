import { VIEW_IDS, type ViewId } from '../../shell/viewIds';

// The shapes of the manual's pages, which the pages and the manual's model share.

export const BASICS_PAGE_IDS = ['quality', 'rights', 'about', 'files', 'keys'] as const;
type BasicsPageId = (typeof BASICS_PAGE_IDS)[number];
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
