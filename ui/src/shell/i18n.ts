// The page language is fixed once at start and never changes for the life of the page.
import type { Language } from './wire.gen';

let language: Language = 'de';

/** The language the browser announces: German when its text begins with "de". */
export function browserLanguage(nav: { language?: string } | undefined = globalThis.navigator): Language {
  const text = (nav?.language ?? '').trim().toLowerCase();
  return text.startsWith('de') ? 'de' : 'en';
}

export function setLanguage(next: Language): void {
  language = next;
}

export function currentLanguage(): Language {
  return language;
}

/** Picks the English text when the page is English, else the German one. */
export function tr(de: string, en: string): string {
  return language === 'en' ? en : de;
}

/** Locale of every date, time and number built with the browser's Intl formats. */
export function dateLocale(): 'de-DE' | 'en-GB' {
  return language === 'en' ? 'en-GB' : 'de-DE';
}
