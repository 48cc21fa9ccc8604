import { SHORTCUTS, SHORTCUT_GROUPS, type ShortcutGroup } from '../../../shell/shortcuts';
import { tr } from '../../../shell/i18n';
import type { ManualPage } from '../pageTypes';
import { note, section } from './blocks';

/** The shortcuts of one group with their raw key names; the renderers show them through `keyLabels`. */
function keyRows(group: ShortcutGroup): Array<{ keys: string[]; detail: string }> {
  const mine = SHORTCUTS().filter((s) => s.group === group);
  return mine.map((s) => ({ keys: [...s.keys], detail: s.description }));
}

export function keysPage(): ManualPage {
  return {
    id: 'keys',
    title: tr('Tastatur', 'Keyboard'),
    intro: tr(
      'Alle Kürzel. Die Ziffern springen in die Ansichten der Seitenleiste.',
      'All shortcuts. The digits jump to the views in the sidebar.',
    ),
    sections: [
      ...SHORTCUT_GROUPS().map((group) => section(group.label, { kind: 'keys', rows: keyRows(group.id) })),
      section(
        tr('Hinweis', 'Note'),
        note(
          tr(
            'F1 wirkt auch, während der Cursor in einem Suchfeld steht. Die übrigen Kürzel außer Esc gelten dort nicht, damit sie beim Tippen nicht stören.',
            'F1 also works while the focus is in a search field. The other shortcuts, except Esc, do not apply there, so they do not get in the way of typing.',
          ),
        ),
      ),
    ],
  };
}
