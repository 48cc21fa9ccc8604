import { tr } from './i18n';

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

export interface UpdateFailure {
  message: string;
  withdrawsOffer: boolean;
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
