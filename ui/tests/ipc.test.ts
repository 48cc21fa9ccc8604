import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  Channel,
  bridgeTransport,
  connectionLost,
  createSseParser,
  desktopTransport,
  invoke,
  resetConnectionLost,
  setTransport,
  takeBridgeToken,
  type Transport,
} from '../src/ipc/ipc';
import { setLanguage } from '../src/shell/i18n';

afterEach(() => {
  setTransport(null);
  resetConnectionLost();
});

/** A transport that records calls and lets the test push channel messages. */
function fakeTransport(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const channels = new Map<number, (m: unknown) => void>();
  let next = 7;
  const transport: Transport = {
    kind: 'custom',
    async invoke(cmd, args) {
      const plain = JSON.parse(JSON.stringify(args));
      calls.push({ cmd, args: plain });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(plain);
    },
    async openChannel(deliver) {
      const id = next++;
      channels.set(id, deliver);
      return { id, close: () => channels.delete(id) };
    },
  };
  return { transport, calls, push: (id: number, m: unknown) => channels.get(id)?.(m), channels };
}

describe('invoke and channels', () => {
  it('opens a channel before the command and passes it as its marker text', async () => {
    const fake = fakeTransport({ subscribe_snapshots: () => null });
    setTransport(fake.transport);
    const channel = new Channel<{ seq: number }>();
    const seen: number[] = [];
    channel.onmessage = (m) => seen.push(m.seq);
    await invoke('subscribe_snapshots', { channel });
    expect(fake.calls).toEqual([{ cmd: 'subscribe_snapshots', args: { channel: '__CHANNEL__:7' } }]);
    fake.push(7, { seq: 1 });
    fake.push(7, { seq: 2 });
    expect(seen).toEqual([1, 2]);
    expect(channel.id).toBe(7);
    channel.close();
    fake.push(7, { seq: 3 });
    expect(seen).toEqual([1, 2]);
  });

  it('rejects with the command sentence', async () => {
    setTransport(fakeTransport({}).transport);
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });
});

describe('desktop transport', () => {
  it('unwraps {ok} replies, passes rejections and routes channel messages by number', async () => {
    const posted: unknown[] = [];
    const handler = {
      postMessage: vi.fn(async (message: { cmd: string; args: unknown }) => {
        posted.push(message);
        if (message.cmd === 'bad') throw 'Das ging schief.';
        return { ok: message.cmd === 'ui_language' ? 'en' : null };
      }),
    };
    const win = {} as Window & { __kalveraChannel?: (id: number, m: unknown) => void };
    const t = desktopTransport(win, handler);
    expect(await t.invoke('ui_language', {})).toBe('en');
    await expect(t.invoke('bad', {})).rejects.toBe('Das ging schief.');

    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = await t.openChannel((m) => a.push(m));
    const cb = await t.openChannel((m) => b.push(m));
    expect(ca.id).not.toBe(cb.id);
    win.__kalveraChannel!(cb.id, { x: 1 });
    win.__kalveraChannel!(ca.id, 'hello');
    win.__kalveraChannel!(999, 'lost');
    expect(a).toEqual(['hello']);
    expect(b).toEqual([{ x: 1 }]);

    const channel = new Channel();
    await channel.open(t);
    await t.invoke('subscribe_events', { channel });
    expect(posted.at(-1)).toEqual({ cmd: 'subscribe_events', args: { channel: `__CHANNEL__:${channel.id}` } });
  });

  it('treats a reply without ok as a failure', async () => {
    const t = desktopTransport({} as Window, { postMessage: async () => ({}) });
    await expect(t.invoke('x', {})).rejects.toThrow(/Malformed reply/);
  });
});

function sseResponse(chunks: string[]): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(encoder.encode(c));
      controller.close();
    },
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
}

describe('bridge transport', () => {
  it('posts the arguments with the token and maps 200, 422 and other statuses', async () => {
    const requests: Array<{ url: string; init: RequestInit }> = [];
    const fetchImpl = async (url: string, init?: RequestInit) => {
      requests.push({ url, init: init! });
      if (url === '/ipc/get_app_info') return new Response(JSON.stringify({ version: '1.0.0' }), { status: 200 });
      if (url === '/ipc/bad') return new Response(JSON.stringify('Befehl abgelehnt.'), { status: 422 });
      return new Response('', { status: 401 });
    };
    const t = bridgeTransport('abc123', fetchImpl);
    expect(await t.invoke('get_app_info', {})).toEqual({ version: '1.0.0' });
    await expect(t.invoke('bad', { a: 1 })).rejects.toBe('Befehl abgelehnt.');
    await expect(t.invoke('other', {})).rejects.toMatchObject({ status: 401, lost: 'restarted' });
    expect(requests[0].init.method).toBe('POST');
    expect((requests[0].init.headers as Record<string, string>)['X-Kalvera-Token']).toBe('abc123');
    expect(requests[1].init.body).toBe('{"a":1}');
  });

  it.each([
    ['de', 'Die Daten sind zu groß für die Verbindung zu Kalvera: höchstens 1 MiB je Anfrage.'],
    ['en', 'The data is too large for the connection to Kalvera: at most 1 MiB per request.'],
  ] as const)('says in words (%s) that a request was too large instead of a bare 413', async (language, sentence) => {
    setLanguage(language);
    try {
      const t = bridgeTransport('t', async () => new Response('', { status: 413 }));
      await expect(t.invoke('open_manual_pdf', { html: 'x'.repeat(2 * 1024 * 1024) })).rejects.toThrow(sentence);
    } finally {
      setLanguage('de');
    }
  });

  // What the page says when the program refused a request or could not be reached: what
  // happened and what to do, in the UI language; and whether the connection is lost for good
  // (then no retry button can help).
  const refusals = [
    {
      what: 'HTTP 401 (the program restarted: its token changed)',
      reply: () => new Response('', { status: 401 }),
      lost: 'restarted',
      de: 'Kalvera wurde neu gestartet oder diese Adresse ist veraltet. Öffnen Sie die Adresse, die Kalvera beim Start ausgegeben hat.',
      en: 'Kalvera was restarted or this address is out of date. Open the address Kalvera printed when it started.',
    },
    {
      what: 'HTTP 503 (the program is ending)',
      reply: () => new Response('', { status: 503 }),
      lost: 'ending',
      de: 'Kalvera wird gerade beendet. Starten Sie Kalvera neu und öffnen Sie die Adresse, die es dann ausgibt.',
      en: 'Kalvera is shutting down. Start Kalvera again and open the address it then prints.',
    },
    {
      what: 'no answer at all (the program does not run)',
      reply: () => Promise.reject(new TypeError('Failed to fetch')),
      lost: 'gone',
      de: 'Kalvera ist nicht mehr erreichbar: Das Programm läuft nicht. Starten Sie Kalvera und öffnen Sie die Adresse, die es ausgibt.',
      en: 'Kalvera cannot be reached: the program is not running. Start Kalvera and open the address it prints.',
    },
    {
      what: 'HTTP 500 (one request failed)',
      reply: () => new Response('', { status: 500 }),
      lost: null,
      de: 'Kalvera hat die Anfrage „run_export“ abgewiesen (HTTP 500).',
      en: 'Kalvera turned the request “run_export” down (HTTP 500).',
    },
  ] as const;

  describe.each(refusals)('a request answered with $what', ({ reply, lost, de, en }) => {
    it.each([
      ['de', de],
      ['en', en],
    ] as const)('is told in %s, for commands and channels alike', async (language, sentence) => {
      setLanguage(language);
      try {
        const t = bridgeTransport('t', async () => reply());
        const command = t.invoke('run_export', {});
        await expect(command).rejects.toThrow(sentence);
        await expect(command).rejects.toMatchObject({ lost });
        expect(connectionLost()).toBe(lost);
        if (lost !== null) await expect(t.openChannel(() => {})).rejects.toThrow(sentence);
      } finally {
        setLanguage('de');
      }
    });
  });

  it('keeps a lost connection lost when a later request fails otherwise', async () => {
    const statuses = [401, 500];
    const t = bridgeTransport('t', async () => new Response('', { status: statuses.shift() }));
    await expect(t.invoke('get_app_info', {})).rejects.toThrow();
    await expect(t.invoke('get_bus_snapshot', {})).rejects.toThrow(/HTTP 500/);
    expect(connectionLost()).toBe('restarted');
  });

  it('reads the channel number from the open event, then delivers data events in order', async () => {
    const fetchImpl = async () =>
      sseResponse(['event: open\ndata: 4', '2\n\n: ping\n\ndata: {"seq":1}\n\nda', 'ta: {"seq":2}\r\n\r\n']);
    const t = bridgeTransport('t', fetchImpl);
    const got: unknown[] = [];
    const link = await t.openChannel((m) => got.push(m));
    expect(link.id).toBe(42);
    // waitFor's own deadline is a second; a loaded machine gets several.
    await vi.waitFor(() => expect(got).toEqual([{ seq: 1 }, { seq: 2 }]), { timeout: 10_000 });
  });

  it('copes with an opening event that is not closed by a blank line', async () => {
    const t = bridgeTransport('t', async () => sseResponse(['event: open\ndata: 3\ndata: {"seq":9}\n\n']));
    const got: unknown[] = [];
    const link = await t.openChannel((m) => got.push(m));
    expect(link.id).toBe(3);
    expect(got).toEqual([{ seq: 9 }]);
  });

  it.each([
    { who: 'the program', ends: (stream: ReadableStreamDefaultController<Uint8Array>) => stream.close(), lost: 'gone' },
    { who: 'the page', ends: (_: unknown, link: { close(): void }) => link.close(), lost: null },
  ] as const)('takes a stream ended by $who as a lost connection: $lost', async ({ ends, lost }) => {
    let stream!: ReadableStreamDefaultController<Uint8Array>;
    const t = bridgeTransport('t', async (_url, init) => {
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          stream = c;
          c.enqueue(new TextEncoder().encode('event: open\ndata: 1\n\n'));
        },
      });
      init?.signal?.addEventListener('abort', () => stream.error(new DOMException('aborted', 'AbortError')));
      return new Response(body, { status: 200 });
    });
    const link = await t.openChannel(() => {});
    ends(stream, link);
    if (lost !== null) await vi.waitFor(() => expect(connectionLost()).toBe(lost), { timeout: 10_000 });
    // Nothing to wait for when nothing happens: a few turns of the loop for the stream's end.
    else for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
    expect(connectionLost()).toBe(lost);
  });

  it('fails a channel whose stream ends before it opened, as a program that is gone', async () => {
    setLanguage('en');
    const t = bridgeTransport('t', async () => sseResponse([': ping\n\n']));
    await expect(t.openChannel(() => {})).rejects.toThrow(/cannot be reached/);
    // The page subscribing while its program stops shows the lost connection at once.
    expect(connectionLost()).toBe('gone');
  });

  it('joins multi-line data fields', () => {
    const events: Array<[string, string]> = [];
    const parse = createSseParser((e, d) => events.push([e, d]));
    parse('data: a\ndata: b\n\nevent: x\ndata:c\n\n');
    expect(events).toEqual([
      ['message', 'a\nb'],
      ['x', 'c'],
    ]);
  });
});

describe('launch token', () => {
  function memoryStorage(): Storage {
    const m = new Map<string, string>();
    return {
      getItem: (k) => m.get(k) ?? null,
      setItem: (k, v) => void m.set(k, v),
      removeItem: (k) => void m.delete(k),
      clear: () => m.clear(),
      key: () => null,
      get length() {
        return m.size;
      },
    };
  }

  it('takes the token from the fragment, keeps it for the session and clears the address', () => {
    const storage = memoryStorage();
    const replaced: string[] = [];
    const hist = { state: null, replaceState: (_: unknown, __: string, url: string) => replaced.push(url) } as unknown as History;
    const loc = { hash: '#token=00ff10', pathname: '/', search: '' } as Location;
    expect(takeBridgeToken(loc, storage, hist)).toBe('00ff10');
    expect(storage.getItem('kalvera.bridgeToken')).toBe('00ff10');
    expect(replaced).toEqual(['/']);
    // a reload has no fragment any more
    expect(takeBridgeToken({ hash: '', pathname: '/', search: '' } as Location, storage, hist)).toBe('00ff10');
  });

  it('answers null without a token anywhere', () => {
    expect(takeBridgeToken({ hash: '#x=1', pathname: '/', search: '' } as Location, memoryStorage(), null)).toBeNull();
  });
});
