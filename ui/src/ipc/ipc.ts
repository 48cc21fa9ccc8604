// The page's only door to the backend: `invoke` of a named command and push
// channels, over whichever transport the page was started in.
//
// - Desktop shell: the web view registers the script-message handler "kalvera";
//   `postMessage({cmd, args})` answers a promise of `{ok: answer}` or rejects with
//   the sentence. Channel messages arrive through `window.__kalveraChannel(n, msg)`,
//   which the shell evaluates in the page; the page numbers its channels itself.
// - Loopback bridge (`kalvera --serve`): `POST /ipc/<command>` with the JSON
//   arguments and the launch token; channels are server-sent event streams read
//   with fetch(), the server numbering them.
//
// A channel is passed to a command as the text "__CHANNEL__:<n>".

import { bridgeRefusal, ConnectionRefusal, unreachable, type LostReason } from '../shell/errors';
import { tr } from '../shell/i18n';

/** What the page says when the bridge refused a request as too large. */
function tooLargeSentence(): string {
  return tr(
    'Die Daten sind zu groß für die Verbindung zu Kalvera: höchstens 1 MiB je Anfrage.',
    'The data is too large for the connection to Kalvera: at most 1 MiB per request.',
  );
}

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Args = Record<string, unknown>;

interface ChannelLink {
  id: number;
  close(): void;
}

export interface Transport {
  readonly kind: 'desktop' | 'bridge' | 'custom';
  invoke(cmd: string, args: Args): Promise<unknown>;
  openChannel(deliver: (message: unknown) => void): Promise<ChannelLink>;
  /** Asks whether the program answers now: null when it does, else why not (bridge only). */
  probe?(): Promise<LostReason | null>;
  /** Takes a launch token given later (bridge only). */
  setToken?(token: string): void;
}

const CHANNEL_PREFIX = '__CHANNEL__:';
const TOKEN_STORAGE_KEY = 'kalvera.bridgeToken';
const TOKEN_HEADER = 'X-Kalvera-Token';

/** A push channel: set `onmessage`, pass it as a command argument. */
export class Channel<T = unknown> {
  onmessage: (message: T) => void = () => {};
  #link: ChannelLink | null = null;
  #opening: Promise<void> | null = null;
  #closed = false;

  /** The channel's number once it is open (it opens with the first command that carries it). */
  get id(): number {
    if (this.#link === null) throw new Error('Channel is not open yet');
    return this.#link.id;
  }

  get isOpen(): boolean {
    return this.#link !== null && !this.#closed;
  }

  /** Opens the channel on the transport; repeated calls share one opening. */
  open(transport: Transport = currentTransport()): Promise<void> {
    if (this.#opening === null) {
      this.#opening = transport
        .openChannel((message) => {
          if (!this.#closed) this.onmessage(message as T);
        })
        .then((link) => {
          this.#link = link;
          if (this.#closed) link.close();
        });
    }
    return this.#opening;
  }

  close(): void {
    this.#closed = true;
    this.#link?.close();
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

interface KalveraMessageHandler {
  postMessage(message: { cmd: string; args: Json }): Promise<unknown>;
}

type KalveraWindow = Window & {
  webkit?: { messageHandlers?: { kalvera?: KalveraMessageHandler } };
  __kalveraChannel?: (id: number, message: unknown) => void;
};

function toPlainArgs(args: Args): Json {
  // Channels turn into their "__CHANNEL__:<n>" text here.
  return JSON.parse(JSON.stringify(args ?? {})) as Json;
}

/** Desktop transport over the web view's script-message handler. */
export function desktopTransport(win: KalveraWindow, handler: KalveraMessageHandler): Transport {
  const channels = new Map<number, (message: unknown) => void>();
  let nextId = 1;
  win.__kalveraChannel = (id: number, message: unknown) => {
    channels.get(id)?.(message);
  };
  return {
    kind: 'desktop',
    async invoke(cmd, args) {
      const reply = (await handler.postMessage({ cmd, args: toPlainArgs(args) })) as { ok: unknown } | null | undefined;
      if (reply === null || typeof reply !== 'object' || !('ok' in reply)) {
        throw new Error(`Malformed reply to ${cmd}`);
      }
      return reply.ok;
    },
    async openChannel(deliver) {
      const id = nextId++;
      channels.set(id, deliver);
      return { id, close: () => channels.delete(id) };
    },
  };
}

/** Reads the launch token from the address's fragment (then removes it) or from the session. */
export function takeBridgeToken(loc: Location, storage: Storage | null, hist: History | null): string | null {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(loc.hash);
  if (match) {
    try {
      storage?.setItem(TOKEN_STORAGE_KEY, match[1]);
    } catch {
      // A blocked session storage only costs the token on reload.
    }
    hist?.replaceState(hist.state, '', loc.pathname + loc.search);
    return match[1];
  }
  try {
    return storage?.getItem(TOKEN_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/** Splits a server-sent event stream into events; feeds back `{event, data}` per blank line. */
export function createSseParser(onEvent: (event: string, data: string) => void) {
  let buffer = '';
  let event = 'message';
  let data: string[] = [];
  return (chunk: string) => {
    buffer += chunk;
    for (;;) {
      const nl = buffer.indexOf('\n');
      if (nl < 0) break;
      let line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      if (line.endsWith('\r')) line = line.slice(0, -1);
      if (line === '') {
        if (data.length > 0) onEvent(event, data.join('\n'));
        event = 'message';
        data = [];
      } else if (line.startsWith(':')) {
        // comment (keep-alive)
      } else {
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? '' : line.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'event') event = value;
        else if (field === 'data') data.push(value);
      }
    }
  };
}

let lostFor: LostReason | null = null;
const connectionWatchers = new Set<(lost: LostReason | null) => void>();

/**
 * Why the connection to the program is lost (the program restarted, is ending
 * or is gone), once a request or a closed channel has shown it; null while it
 * works. A button that only tries again is pointless then: the page tries again
 * by itself (see `RETRY_MS`) and tells its watchers when the program answers.
 */
export function connectionLost(): LostReason | null {
  return lostFor;
}

/** Calls back on every change of `connectionLost()`; answers the function that stops it. */
export function watchConnection(onChange: (lost: LostReason | null) => void): () => void {
  connectionWatchers.add(onChange);
  return () => connectionWatchers.delete(onChange);
}

function setLost(reason: LostReason | null): void {
  if (reason === lostFor) return;
  lostFor = reason;
  for (const watcher of [...connectionWatchers]) watcher(reason);
  if (reason !== null) scheduleRetry(reason === 'gone' || reason === 'ending' ? RETRY_MS : null);
}

/** Forgets a lost connection and stops trying again (tests). */
export function resetConnectionLost(): void {
  lostFor = null;
  clearTimeout(retryTimer);
  retryTimer = undefined;
}

function noted(refusal: ConnectionRefusal): ConnectionRefusal {
  if (refusal.lost !== null) setLost(refusal.lost);
  return refusal;
}

/**
 * How often a lost program is asked again. A program that is gone or ending may
 * be started again on the same address; one that answers with another launch
 * token is asked again only when the page is given a new token (the old one can
 * never work again, and each refusal would be one more line in its log).
 */
const RETRY_MS = 2000;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let probing = false;
let askAgain = false;

function scheduleRetry(afterMs: number | null): void {
  clearTimeout(retryTimer);
  retryTimer = afterMs === null ? undefined : setTimeout(() => void checkConnection(), afterMs);
}

/** Asks the program at once whether it answers; the state follows the answer. */
async function checkConnection(): Promise<void> {
  const t = transport;
  if (t?.probe === undefined) return;
  if (probing) {
    // A token taken meanwhile must be tried: once this probe is answered, ask again.
    askAgain = true;
    return;
  }
  probing = true;
  try {
    const reason = await t.probe();
    setLost(reason);
    if (reason !== null) scheduleRetry(reason === 'restarted' ? null : RETRY_MS);
  } finally {
    probing = false;
  }
  if (askAgain) {
    askAgain = false;
    await checkConnection();
  }
}

/**
 * The printed address pasted into the open tab changes only the fragment, so
 * the page is not loaded again: a new token in it is taken at once, and the
 * program asked straight away.
 */
export function followTokenInAddress(win: Window, t: Transport, storage: Storage | null): void {
  win.addEventListener('hashchange', () => {
    if (!/(?:^#|&)token=/.test(win.location.hash)) return;
    const token = takeBridgeToken(win.location, storage, win.history ?? null);
    if (token === null || t.setToken === undefined) return;
    t.setToken(token);
    void checkConnection();
  });
}

/** A request that reaches no program (fetch's network error) means it no longer runs. */
async function reach(request: () => Promise<Response>): Promise<Response> {
  try {
    return await request();
  } catch (reason) {
    if (reason instanceof TypeError) throw noted(unreachable());
    throw reason;
  }
}

/** Loopback bridge transport: commands over HTTP, channels as server-sent events. */
export function bridgeTransport(initialToken: string | null, fetchImpl: FetchLike = (i, o) => fetch(i, o)): Transport {
  let token = initialToken;
  const headers = (extra: Record<string, string>) => {
    const h: Record<string, string> = { ...extra };
    if (token) h[TOKEN_HEADER] = token;
    return h;
  };
  return {
    kind: 'bridge',
    setToken(next) {
      token = next;
    },
    async probe() {
      try {
        const response = await fetchImpl('/ipc/ui_language', {
          method: 'POST',
          headers: headers({ 'Content-Type': 'application/json' }),
          body: '{}',
        });
        return response.status === 200 || response.status === 422 ? null : bridgeRefusal(response.status, '').lost;
      } catch {
        return 'gone';
      }
    },
    async invoke(cmd, args) {
      const response = await reach(() =>
        fetchImpl(`/ipc/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: headers({ 'Content-Type': 'application/json' }),
          body: JSON.stringify(args ?? {}),
        }),
      );
      if (response.status === 200) return await response.json();
      if (response.status === 422) throw await response.json();
      if (response.status === 413) throw new Error(tooLargeSentence());
      throw noted(bridgeRefusal(response.status, cmd));
    },
    async openChannel(deliver) {
      const abort = new AbortController();
      const response = await reach(() =>
        fetchImpl('/channel', {
          method: 'GET',
          headers: headers({ Accept: 'text/event-stream' }),
          signal: abort.signal,
        }),
      );
      if (response.status !== 200 || response.body === null) {
        throw noted(bridgeRefusal(response.status, tr('Kanal', 'channel')));
      }
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      return await new Promise<ChannelLink>((resolve, reject) => {
        let id: number | null = null;
        let closing = false;
        const parse = createSseParser((event, data) => {
          if (id === null) {
            if (event === 'open') {
              // A server that leaves out the blank line after the opening event joins the
              // first message to it: the number is the first line, messages follow.
              const [first, ...rest] = data.split('\n');
              id = Number(first);
              resolve({
                id,
                close: () => {
                  closing = true;
                  abort.abort();
                },
              });
              if (rest.length > 0) deliver(JSON.parse(rest.join('\n')));
            }
            return;
          }
          if (event === 'message') deliver(JSON.parse(data));
        });
        const pump = async () => {
          try {
            for (;;) {
              const { done, value } = await reader.read();
              if (done) break;
              parse(decoder.decode(value, { stream: true }));
            }
          } catch {
            // aborted or dropped: the channel ends
          }
          // A stream the page did not close ends because the program stopped
          // (or dropped it): shown at once as a lost connection until the
          // program answers again. Only the page closes an opened channel, so
          // one that ends before it opened was ended by the program too (it
          // stopped while the page was still subscribing).
          if (id === null) reject(noted(unreachable()));
          else if (!closing) noted(unreachable());
        };
        void pump();
      });
    },
  };
}

let transport: Transport | null = null;

/** Picks the transport once: the desktop handler when the shell provides one, else the bridge. */
export function currentTransport(): Transport {
  if (transport === null) {
    const win = globalThis as unknown as KalveraWindow;
    const handler = win.webkit?.messageHandlers?.kalvera;
    if (handler) {
      transport = desktopTransport(win, handler);
    } else {
      let storage: Storage | null;
      try {
        storage = win.sessionStorage ?? null;
      } catch {
        storage = null;
      }
      const token = win.location ? takeBridgeToken(win.location, storage, win.history ?? null) : null;
      const bridge = bridgeTransport(token);
      transport = bridge;
      if (win.location) followTokenInAddress(win, bridge, storage);
    }
  }
  return transport;
}

/** Replaces the transport (tests). */
export function setTransport(next: Transport | null): void {
  transport = next;
}

/** Calls a backend command; rejects with the command's error (as a rule one sentence). */
export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const t = currentTransport();
  const opening: Promise<void>[] = [];
  for (const value of Object.values(args)) {
    if (value instanceof Channel && !value.isOpen) opening.push(value.open(t));
  }
  await Promise.all(opening);
  return (await t.invoke(cmd, args)) as T;
}
