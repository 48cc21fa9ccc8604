import { tr } from './i18n';
import type { UpdateFailure } from './wire.gen';

/** Turns a rejection into the one sentence the page shows. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim() !== '') return message;
  }
  let json: string | undefined;
  try {
    json = JSON.stringify(reason);
  } catch {
    json = undefined;
  }
  return json ?? tr('Unbekannter Fehler.', 'Unknown error.');
}

export function updateFailure(reason: unknown): UpdateFailure {
  if (reason !== null && typeof reason === 'object') {
    const r = reason as { message?: unknown; withdrawsOffer?: unknown };
    if (typeof r.message === 'string' && typeof r.withdrawsOffer === 'boolean') {
      return { message: r.message, withdrawsOffer: r.withdrawsOffer };
    }
  }
  return { message: errorText(reason), withdrawsOffer: false };
}

/**
 * Why the page lost its connection to the program for good: the program was
 * started again (its launch token changed, so this page's address is stale), it
 * is ending, or it no longer runs. Trying again cannot help; opening the address
 * the program prints can.
 */
export type LostReason = 'restarted' | 'ending' | 'gone';

/** A request the program's bridge refused or that never reached it; its message is the page's sentence. */
export class ConnectionRefusal extends Error {
  constructor(
    message: string,
    /** The HTTP status, or null when the program could not be reached at all. */
    readonly status: number | null,
    /** Set when the connection is lost for good (no later request can succeed). */
    readonly lost: LostReason | null,
  ) {
    super(message);
    this.name = 'ConnectionRefusal';
  }
}

/** The sentence for a lost connection: what happened and what to do, in the UI language. */
export function lostConnectionSentence(reason: LostReason): string {
  switch (reason) {
    case 'restarted':
      return tr(
        'Kalvera wurde neu gestartet oder diese Adresse ist veraltet. Öffnen Sie die Adresse, die Kalvera beim Start ausgegeben hat.',
        'Kalvera was restarted or this address is out of date. Open the address Kalvera printed when it started.',
      );
    case 'ending':
      return tr(
        'Kalvera wird gerade beendet. Starten Sie Kalvera neu und öffnen Sie die Adresse, die es dann ausgibt.',
        'Kalvera is shutting down. Start Kalvera again and open the address it then prints.',
      );
    case 'gone':
      return tr(
        'Kalvera ist nicht mehr erreichbar: Das Programm läuft nicht. Starten Sie Kalvera und öffnen Sie die Adresse, die es ausgibt.',
        'Kalvera cannot be reached: the program is not running. Start Kalvera and open the address it prints.',
      );
  }
}

/**
 * The refusal of a request by the program's bridge with this HTTP status: 401
 * (the token is not this run's) and 503 (the program is ending) lose the
 * connection for good; any other status is the program's fault on one request.
 */
export function bridgeRefusal(status: number, what: string): ConnectionRefusal {
  if (status === 401) return new ConnectionRefusal(lostConnectionSentence('restarted'), status, 'restarted');
  if (status === 503) return new ConnectionRefusal(lostConnectionSentence('ending'), status, 'ending');
  return new ConnectionRefusal(
    tr(
      `Kalvera hat die Anfrage „${what}“ abgewiesen (HTTP ${status}).`,
      `Kalvera turned the request “${what}” down (HTTP ${status}).`,
    ),
    status,
    null,
  );
}

/** The program could not be reached at all (the connection was refused or dropped). */
export function unreachable(): ConnectionRefusal {
  return new ConnectionRefusal(lostConnectionSentence('gone'), null, 'gone');
}
