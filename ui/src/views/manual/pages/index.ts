import type { ManualPage } from '../model';

// The fifteen pages in navigation order. (Filled in page by page.)
export const MANUAL_PAGES = (): ManualPage[] => [];
