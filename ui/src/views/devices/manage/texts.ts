import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import type { ActionId, Availability } from '../../../shell/wire.gen';

export const ACTION_LABELS = (): Record<ActionId, string> => ({
  eject: tr('Sicher entfernen', 'Safely remove'),
  disable: tr('Deaktivieren', 'Disable'),
  enable: tr('Aktivieren', 'Enable'),
  restart: tr('Neu starten', 'Restart'),
  cyclePort: tr('Port kurz abschalten', 'Power-cycle port'),
});

export const ACTION_TOOLTIPS = (): Record<ActionId, string> => {
  const p = platformName();
  return {
    eject: tr(
      `Meldet das Gerät bei ${p} ab, damit es gefahrlos abgezogen werden kann`,
      `Unregisters the device from ${p} so it can be unplugged safely`,
    ),
    disable: tr(
      'Schaltet das Gerät ab; der Zustand bleibt auch nach einem Neustart erhalten',
      'Turns the device off; the state persists across restarts',
    ),
    enable: tr('Nimmt ein zuvor abgeschaltetes Gerät wieder in Betrieb', 'Puts a previously disabled device back into operation'),
    restart: tr(
      'Abschalten und Einschalten in einem Zug; lädt den Treiber neu',
      'Disable and enable in one step; reloads the driver',
    ),
    cyclePort: tr(
      'Nimmt dem Port kurz die Versorgung — wie Abziehen und wieder Anstecken',
      'Briefly cuts power to the port — like unplugging and plugging back in',
    ),
  };
};

const UNSUPPORTED_REASONS = (): Record<string, string> => {
  const p = platformName();
  return {
    notRemovable: tr(
      `${p} führt dieses Gerät nicht als entfernbar — sicheres Entfernen gibt es dafür nicht.`,
      `${p} does not treat this device as removable — safe removal is not available for it.`,
    ),
    thirdPartyHubDriver: tr(
      'Nur mit dem Microsoft-Hub-Treiber verfügbar. Dieser Hub benutzt einen anderen.',
      'Only available with the Microsoft hub driver. This hub uses a different one.',
    ),
    notPresent: tr('Das Gerät ist gerade nicht angeschlossen.', 'The device is not connected right now.'),
    alreadyInState: tr('Das Gerät ist bereits in diesem Zustand.', 'The device is already in this state.'),
    inputDeviceGuard: tr(
      'Eingabegerät: Das Abschalten ließe sich ohne zweite Tastatur oder Maus womöglich nicht rückgängig machen.',
      'Input device: without a second keyboard or mouse, turning it off might not be reversible.',
    ),
    platformUnsupported: tr(
      'Unter macOS führt Kalvera diese Aktion nicht aus. Datenträger lassen sich im Finder auswerfen.',
      'Kalvera does not perform this action on macOS. Disks can be ejected in Finder.',
    ),
  };
};

const ELEVATION_TEXT = (): string =>
  tr('Verlangt eine Bestätigung als Administrator.', 'Requires confirmation as administrator.');

export const isEnabled = (a: Availability | undefined): boolean =>
  a !== undefined && (a.state === 'available' || a.state === 'needsElevation');

/** The tooltip of a menu item: the reason or elevation text when there is one, else the action's own. */
export function actionItemTooltip(action: ActionId, a: Availability | undefined): string {
  if (a?.state === 'unsupported') return UNSUPPORTED_REASONS()[a.reason] ?? ACTION_TOOLTIPS()[action];
  if (a?.state === 'needsElevation') return ELEVATION_TEXT();
  return ACTION_TOOLTIPS()[action];
}

/** Keeps a menu of the given size at least 8 px inside the window. */
export function placeMenu(
  x: number,
  y: number,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(8, Math.min(x, view.width - menu.width - 8)),
    top: Math.max(8, Math.min(y, view.height - menu.height - 8)),
  };
}
