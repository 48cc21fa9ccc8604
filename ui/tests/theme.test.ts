import { afterEach, describe, expect, it } from 'vitest';
import { readStoredSidebarCollapsed, readStoredTheme, readStoredThemeSetting, resolveTheme, writeStorage } from '../src/shell/theme';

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
