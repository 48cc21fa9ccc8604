export type Theme = 'dark' | 'light';
export type ThemeSetting = Theme | 'system';

export const THEME_STORAGE_KEY = 'kalvera.theme';
export const SIDEBAR_STORAGE_KEY = 'kalvera.sidebarCollapsed';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // blocked or full storage: the choice is kept for this page only
  }
}

function systemPrefersDark(): boolean {
  try {
    if (typeof globalThis.matchMedia !== 'function') return true;
    return globalThis.matchMedia(DARK_QUERY).matches;
  } catch {
    return true;
  }
}

/** "system" follows the colour-scheme query and is dark when the query cannot be asked. */
export function resolveTheme(setting: ThemeSetting): Theme {
  if (setting === 'light') return 'light';
  if (setting === 'dark') return 'dark';
  return systemPrefersDark() ? 'dark' : 'light';
}

export function readStoredThemeSetting(): ThemeSetting {
  const stored = readStorage(THEME_STORAGE_KEY);
  return stored === 'light' || stored === 'system' ? stored : 'dark';
}

export function readStoredTheme(): Theme {
  return resolveTheme(readStoredThemeSetting());
}

export function readStoredSidebarCollapsed(): boolean {
  return readStorage(SIDEBAR_STORAGE_KEY) === 'true';
}

export function applyTheme(theme: Theme): void {
  globalThis.document?.documentElement.setAttribute('data-theme', theme);
}

/** Calls back whenever the system colour scheme changes; answers the function that stops it. */
export function watchSystemScheme(onChange: () => void): () => void {
  if (typeof globalThis.matchMedia !== 'function') return () => {};
  const query = globalThis.matchMedia(DARK_QUERY);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
