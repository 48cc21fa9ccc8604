import { tr } from './i18n';
import type { DeviceEvent, DeviceEventKind } from './wire.gen';

export type EventTone = 'connected' | 'disconnected' | 'reconnected' | 'problem' | 'neutral';

export function eventTone(kind: DeviceEventKind | string): EventTone {
  switch (kind) {
    case 'deviceConnected':
    case 'hubConnected':
      return 'connected';
    case 'deviceDisconnected':
    case 'hubDisconnected':
      return 'disconnected';
    case 'deviceReconnected':
      return 'reconnected';
    case 'deviceProblem':
    case 'ejectVetoed':
      return 'problem';
    default:
      return 'neutral';
  }
}

export function filterEvents(events: DeviceEvent[], tone: EventTone | null, query: string): DeviceEvent[] {
  const q = query.trim().toLowerCase();
  return events.filter((e) => {
    if (tone !== null && eventTone(e.kind) !== tone) return false;
    if (q === '') return true;
    const chain = e.portKey ? e.portKey.portChain.join('.') : '';
    return e.displayName.toLowerCase().includes(q) || chain.includes(q);
  });
}

export const EVENT_KIND_LABELS = (): Record<DeviceEventKind, string> => ({
  deviceConnected: tr('Angeschlossen', 'Connected'),
  deviceDisconnected: tr('Getrennt', 'Disconnected'),
  deviceReconnected: tr('Wieder verbunden', 'Reconnected'),
  hubConnected: tr('Hub angeschlossen', 'Hub connected'),
  hubDisconnected: tr('Hub getrennt', 'Hub disconnected'),
  controllerChanged: tr('Controller geändert', 'Controller changed'),
  deviceProblem: tr('Problem gemeldet', 'Problem reported'),
  deviceProblemResolved: tr('Problem behoben', 'Problem resolved'),
  speedChanged: tr('Geschwindigkeit geändert', 'Speed changed'),
  portStatusChanged: tr('Portzustand geändert', 'Port status changed'),
  ejectRequested: tr('Auswurf angefordert', 'Eject requested'),
  ejectVetoed: tr('Auswurf blockiert', 'Eject blocked'),
});

/** Seconds with one decimal, written with a point in both languages and without a trailing ".0". */
function gapSeconds(gapMs: number): string {
  return String(Math.round(gapMs / 100) / 10);
}

export function eventDetailText(event: DeviceEvent): string | null {
  const detail = event.detail;
  if (typeof detail !== 'object') return null;
  if ('reconnect' in detail) {
    const where = detail.reconnect.samePort
      ? tr('am selben Port', 'on the same port')
      : tr('an einem anderen Port', 'on a different port');
    const gap = gapSeconds(detail.reconnect.gapMs);
    return tr(`nach ${gap} s ${where}`, `after ${gap} s ${where}`);
  }
  if ('problem' in detail) return tr(`Problemcode ${detail.problem.code}`, `Problem code ${detail.problem.code}`);
  if ('speedChange' in detail) return `${detail.speedChange.old} → ${detail.speedChange.new}`;
  if ('connect' in detail) return detail.connect.speed;
  return null;
}
