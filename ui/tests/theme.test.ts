import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  readStoredSidebarCollapsed,
  readStoredTheme,
  readStoredThemeSetting,
  resolveTheme,
  writeStorage,
  type Theme,
  type ThemeSetting,
} from '../src/shell/theme';
import { setTransport, type Transport } from '../src/ipc/ipc';
import { resetWindowTheme, tellWindowTheme } from '../src/ipc/windowTheme';

const g = globalThis as Record<string, unknown>;

afterEach(() => {
  delete g.localStorage;
  delete g.matchMedia;
});

function storageWith(values: Record<string, string>) {
  g.localStorage = {
    getItem: (k: string) => values[k] ?? null,
    setItem: (k: string, v: string) => {
      values[k] = v;
    },
  };
  return values;
}

describe('theme', () => {
  it('is dark for "system" when the media query cannot be asked or matches', () => {
    expect(resolveTheme('system')).toBe('dark');
    g.matchMedia = () => ({ matches: true });
    expect(resolveTheme('system')).toBe('dark');
    g.matchMedia = () => ({ matches: false });
    expect(resolveTheme('system')).toBe('light');
    expect(resolveTheme('dark')).toBe('dark');
  });

  it.each([
    [undefined, 'dark'],
    ['Dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['LIGHT', 'dark'],
  ])('reads a stored %s as %s', (stored, setting) => {
    storageWith(stored === undefined ? {} : { 'kalvera.theme': stored });
    expect(readStoredThemeSetting()).toBe(setting);
  });

  it('follows the system scheme for a stored "system"', () => {
    storageWith({ 'kalvera.theme': 'system' });
    g.matchMedia = () => ({ matches: false });
    expect(readStoredTheme()).toBe('light');
  });

  it('reads collapsed only for exactly "true" and survives a blocked storage', () => {
    storageWith({ 'kalvera.sidebarCollapsed': 'True' });
    expect(readStoredSidebarCollapsed()).toBe(false);
    storageWith({ 'kalvera.sidebarCollapsed': 'true' });
    expect(readStoredSidebarCollapsed()).toBe(true);
    g.localStorage = {
      getItem: () => {
        throw new Error('blocked');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(readStoredThemeSetting()).toBe('dark');
    expect(readStoredSidebarCollapsed()).toBe(false);
    expect(() => writeStorage('kalvera.theme', 'light')).not.toThrow();
  });
});

describe('a stored "system" theme', () => {
  it('follows the system colour scheme live from the start', async () => {
    storageWith({ 'kalvera.theme': 'system' });
    let dark = true;
    const listeners: Array<() => void> = [];
    g.matchMedia = () => ({
      get matches() {
        return dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.push(l),
      removeEventListener: () => {},
    });
    vi.resetModules();
    const { useAppStore } = await import('../src/stores/appStore');
    expect(useAppStore.getState()).toMatchObject({ theme: 'dark', themeSetting: 'system' });
    dark = false;
    listeners.forEach((l) => l());
    expect(useAppStore.getState().theme).toBe('light');
    // an explicit choice stops following
    useAppStore.getState().adoptConfigTheme('dark');
    dark = true;
    listeners.forEach((l) => l());
    dark = false;
    listeners.forEach((l) => l());
    expect(useAppStore.getState().theme).toBe('dark');
  });
});

describe('the window told the theme', () => {
  afterEach(() => {
    setTransport(null);
    resetWindowTheme();
  });

  function transportOf(kind: Transport['kind']) {
    const told: unknown[] = [];
    setTransport({
      kind,
      invoke: async (cmd, args) => {
        told.push([cmd, args]);
        return null;
      },
      openChannel: async () => ({ id: 1, close: () => {} }),
    });
    return told;
  }

  it('passes the theme, or null while following the system, each change once', async () => {
    const told = transportOf('desktop');
    const steps: Array<[Theme, ThemeSetting]> = [
      ['dark', 'dark'],
      ['dark', 'dark'],
      ['light', 'light'],
      ['light', 'system'],
      ['dark', 'system'],
      ['dark', 'dark'],
    ];
    for (const [theme, setting] of steps) tellWindowTheme(theme, setting);
    await Promise.resolve();
    expect(told).toEqual([
      ['plugin:window|set_theme', { value: 'dark' }],
      ['plugin:window|set_theme', { value: 'light' }],
      ['plugin:window|set_theme', { value: null }],
      ['plugin:window|set_theme', { value: 'dark' }],
    ]);
  });

  it('tells nothing in a browser: there is no window frame', async () => {
    const told = transportOf('bridge');
    tellWindowTheme('light', 'light');
    await Promise.resolve();
    expect(told).toEqual([]);
  });
});
