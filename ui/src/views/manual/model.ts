import { tr } from '../../shell/i18n';
import { VIEW_IDS } from '../../stores/appStore';
import { BASICS_PAGE_IDS, MANUAL_PAGE_IDS, type ManualPage, type ManualPageId } from './pageTypes';
import { MANUAL_PAGES } from './pages';

export { MANUAL_PAGE_IDS, type ManualBlock, type ManualPage, type ManualPageId, type ManualSection } from './pageTypes';

// The manual's data: pages of sections of blocks, and the navigation groups
// that order them. The texts are chosen in the page language when the tables
// are built, like every other table of the page.

interface ManualNavGroup {
  title: string;
  pages: ManualPageId[];
}

export const MANUAL_NAV = (): ManualNavGroup[] => [
  { title: tr('Einstieg', 'Introduction'), pages: ['start'] },
  { title: tr('Ansichten', 'Views'), pages: [...VIEW_IDS] },
  { title: tr('Grundlagen', 'Basics'), pages: [...BASICS_PAGE_IDS] },
];

function isManualPageId(id: string): id is ManualPageId {
  return (MANUAL_PAGE_IDS as readonly string[]).includes(id);
}

/** The page of `id`; an id that is not a page is a programming error. */
export function manualPage(id: string): ManualPage {
  const page = isManualPageId(id) ? MANUAL_PAGES().find((p) => p.id === id) : undefined;
  if (!page) throw new Error(`Unbekannte Handbuchseite: ${id}`);
  return page;
}
