import { tr } from './i18n';

// This build is the macOS edition: the platform test is a build-time constant.
export const isMac: boolean = __KALVERA_IS_MAC__;

export const platformName = (): string => (isMac ? 'macOS' : 'Windows');

export function byPlatform<T>(windowsValue: T, macValue: T): T {
  return isMac ? macValue : windowsValue;
}

export const modifierKeyLabel = (): string => (isMac ? '⌘' : tr('Strg', 'Ctrl'));

/** Key names for display: "Strg" becomes the platform's modifier, "Klick" is translated. */
export function keyLabels(keys: string[]): string[] {
  return keys.map((k) => (k === 'Strg' ? modifierKeyLabel() : k === 'Klick' ? tr('Klick', 'Click') : k));
}

export const fileManagerName = (): string => byPlatform('Explorer', 'Finder');

export const trayLocationText = (): string =>
  isMac ? tr('in der Menüleiste', 'in the menu bar') : tr('im Infobereich', 'in the notification area');

export const NOT_ON_MACOS = (): string => tr('Unter macOS nicht verfügbar.', 'Not available on macOS.');
