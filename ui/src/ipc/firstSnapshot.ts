import { api } from './commands';
import type { BusSnapshot } from '../shell/types';

/**
 * The bus read that the start asks for at once, beside the UI language, instead of after
 * the frame is drawn: the first screen then waits for one round trip less.
 */
let first: Promise<BusSnapshot> | null = null;

/** Asks for the bus now; the app store's first read takes the answer. */
export function askFirstSnapshot(): void {
  first = api.getBusSnapshot();
  // a failure is reported by the read that takes it
  first.catch(() => {});
}

/** The bus read asked for at the start, once; later reads ask anew. */
export function takeFirstSnapshot(): Promise<BusSnapshot> | null {
  const answer = first;
  first = null;
  return answer;
}
