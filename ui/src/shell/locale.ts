/**
 * A system without a locale (LANG=C) hands the web view "C" as the
 * browser's language, a tag Intl refuses with a RangeError. Chart libraries build
 * their number formats from `navigator.language` when they load, so one such tag
 * would stop the page before it draws. Before the views load, a language Intl
 * refuses is replaced by the page's own language, so every later formatter works.
 */
export function ensureUsableBrowserLanguage(pageLanguage: string, nav: Navigator = globalThis.navigator): boolean {
  if (!nav) return false;
  const usable = (tag: unknown): boolean => {
    if (typeof tag !== 'string' || tag === '') return false;
    try {
      return Intl.getCanonicalLocales(tag).length === 1;
    } catch {
      return false;
    }
  };
  if (usable(nav.language) && (nav.languages ?? []).every(usable)) return false;
  const fallback = pageLanguage === 'de' ? 'de-DE' : 'en-GB';
  Object.defineProperty(nav, 'language', { value: fallback, configurable: true });
  Object.defineProperty(nav, 'languages', { value: Object.freeze([fallback]), configurable: true });
  return true;
}
