import type { Theme, ThemeSetting } from '../shell/theme';
import { currentTransport, invoke } from './ipc';

// The window draws some things itself, outside the page: a select's open list,
// its dialogs and scroll bars. It is told the page's theme so that they match,
// or `null` while the page follows the system (the window then does too). Only
// the desktop window has such a frame; in a browser there is nothing to tell.

const SET_THEME = 'plugin:window|set_theme';

let told: Theme | null | undefined;

/** Tells the window the page's theme (null while the setting follows the system); each change once, failures ignored. */
export function tellWindowTheme(theme: Theme, setting: ThemeSetting): void {
  const value = setting === 'system' ? null : theme;
  if (value === told || currentTransport().kind !== 'desktop') return;
  told = value;
  invoke(SET_THEME, { value }).catch(() => {
    told = undefined;
  });
}

/** Forgets what the window was told (tests). */
export function resetWindowTheme(): void {
  told = undefined;
}
