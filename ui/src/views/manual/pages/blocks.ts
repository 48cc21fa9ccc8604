import { viewInfo } from '../../../shell/views';
import type { ViewId } from '../../../stores/appStore';
import type { ManualBlock, ManualPage, ManualSection } from '../pageTypes';

// Small builders that keep the page files close to what they say.

export const text = (t: string): ManualBlock => ({ kind: 'text', text: t });
export const note = (t: string): ManualBlock => ({ kind: 'note', text: t });
export const list = (items: string[]): ManualBlock => ({ kind: 'list', items });
export const facts = (rows: Array<{ term: string; detail: string }>): ManualBlock => ({ kind: 'facts', rows });

export const section = (title: string, ...blocks: ManualBlock[]): ManualSection => ({ title, blocks });

/** A view's page: its title is the view's own label, so the manual names what the sidebar shows. */
export function viewPage(id: ViewId, intro: string, sections: ManualSection[]): ManualPage {
  return { id, title: viewInfo(id).label, intro, sections };
}

/** "a, b und c" / "a, b and c". */
export function joinAnd(items: string[], and: string): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} ${and} ${items[items.length - 1]}`;
}
