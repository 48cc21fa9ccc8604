import { tr } from './i18n';

// The keyboard shortcuts as the shortcut sheet and the manual list them.

export type ShortcutGroup = 'navigation' | 'view' | 'actions';

interface Shortcut {
  keys: string[];
  description: string;
  group: ShortcutGroup;
}

export const SHORTCUT_GROUPS = (): Array<{ id: ShortcutGroup; label: string }> => [
  { id: 'navigation', label: tr('Navigation', 'Navigation') },
  { id: 'view', label: tr('Ansicht', 'View') },
  { id: 'actions', label: tr('Aktionen', 'Actions') },
];

export const SHORTCUTS = (): Shortcut[] => [
  { keys: ['Strg', 'K'], description: tr('Befehlspalette öffnen', 'Open command palette'), group: 'navigation' },
  {
    keys: ['Strg', 'P'],
    description: tr('Befehlspalette öffnen (zweite Belegung)', 'Open command palette (second binding)'),
    group: 'navigation',
  },
  {
    keys: ['Strg', '1 … 9'],
    description: tr('Zur Ansicht in der Seitenleiste springen', 'Jump to the view in the sidebar'),
    group: 'navigation',
  },
  { keys: ['Strg', ','], description: tr('Einstellungen öffnen', 'Open settings'), group: 'navigation' },
  { keys: ['Strg', 'B'], description: tr('Seitenleiste ein- und ausklappen', 'Collapse or expand the sidebar'), group: 'view' },
  { keys: ['Strg', 'F'], description: tr('Suche der Ansicht fokussieren', 'Focus the view search'), group: 'view' },
  { keys: ['Strg', '/'], description: tr('Diese Übersicht zeigen', 'Show this overview'), group: 'view' },
  { keys: ['F1'], description: tr('Handbuch öffnen', 'Open the manual'), group: 'view' },
  { keys: ['Esc'], description: tr('Dialoge, Menüs und Panels schließen', 'Close dialogs, menus and panels'), group: 'view' },
  { keys: ['Strg', 'E'], description: tr('Export-Dialog öffnen', 'Open export dialog'), group: 'actions' },
  { keys: ['F5'], description: tr('Bus neu einlesen', 'Rescan bus'), group: 'actions' },
  { keys: ['Strg', 'R'], description: tr('Bus neu einlesen (zweite Belegung)', 'Rescan bus (second binding)'), group: 'actions' },
  { keys: ['Strg', 'Klick'], description: tr('Gerät in den Vergleich nehmen', 'Add device to comparison'), group: 'actions' },
];
