import { describe, expect, it } from 'vitest';
import { ensureUsableBrowserLanguage } from '../src/shell/locale';

function fakeNavigator(language: string, languages: string[] = [language]): Navigator {
  return { language, languages } as unknown as Navigator;
}

describe('ensureUsableBrowserLanguage', () => {
  it.each([
    ['C', 'de', 'de-DE'],
    ['C.UTF-8', 'en', 'en-GB'],
    ['', 'en', 'en-GB'],
    ['de_DE.UTF-8', 'de', 'de-DE'],
  ])('replaces the tag %j that Intl refuses by the page language', (tag, page, expected) => {
    const nav = fakeNavigator(tag);
    expect(ensureUsableBrowserLanguage(page, nav)).toBe(true);
    expect(nav.language).toBe(expected);
    expect(nav.languages).toEqual([expected]);
    // what the chart libraries do when they load
    expect(() => new Intl.NumberFormat(nav.language)).not.toThrow();
  });

  it('keeps a usable browser language', () => {
    const nav = fakeNavigator('fr-CH', ['fr-CH', 'de']);
    expect(ensureUsableBrowserLanguage('de', nav)).toBe(false);
    expect(nav.language).toBe('fr-CH');
  });

  it('replaces the list when one of its tags is refused', () => {
    const nav = fakeNavigator('en-US', ['en-US', 'C']);
    expect(ensureUsableBrowserLanguage('en', nav)).toBe(true);
    expect(nav.languages).toEqual(['en-GB']);
  });
});
