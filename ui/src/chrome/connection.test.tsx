// @vitest-environment happy-dom
// A page over the bridge whose program stops while nobody touches it: the closed
// event stream is noticed at once and said once (status bar and one sentence, no
// stale device count, no "Loading"); the page keeps asking quietly, takes up a
// program started again, and takes a pasted address's new token without a reload.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeTransport, followTokenInAddress, resetConnectionLost, setTransport } from '../ipc/ipc';
import { setLanguage } from '../shell/i18n';
import type { BusSnapshot } from '../shell/wire.gen';
import { resetLiveUpdatesForTests, useAppStore } from '../stores/appStore';
import { device, hub, reactRoot, snapshot } from '../../tests/helpers';
import { StatusBar } from './StatusBar';
import { ViewArea } from './ViewArea';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted = reactRoot();
const initial = useAppStore.getState();

afterEach(() => {
  // What the views still ask after a test reaches no real address.
  setTransport({
    kind: 'custom',
    invoke: () => Promise.reject(new Error('test over')),
    openChannel: () => Promise.reject(new Error('test over')),
  });
  resetConnectionLost();
  resetLiveUpdatesForTests();
  act(() => useAppStore.setState(initial, true));
  setLanguage('de');
});

/** The program behind the bridge as the page meets it: its token, its bus, its open streams. */
interface FakeProgram {
  running: boolean;
  token: string;
  bus: BusSnapshot;
  streams: Set<ReadableStreamDefaultController<Uint8Array>>;
  nextChannel: number;
  stop(): void;
  start(token: string, bus?: BusSnapshot): void;
  fetch(url: string, init?: RequestInit): Promise<Response>;
}

function fakeProgram(): FakeProgram {
  const encoder = new TextEncoder();
  const program: FakeProgram = {
    running: true,
    token: 'aaaa',
    bus: snapshot(7, [
      hub('root', [
        [1, device()],
        [2, device()],
        [3, device()],
      ]),
    ]),
    streams: new Set<ReadableStreamDefaultController<Uint8Array>>(),
    nextChannel: 1,
    stop() {
      program.running = false;
      for (const stream of program.streams) stream.close();
      program.streams.clear();
    },
    start(token: string, bus = program.bus) {
      program.running = true;
      program.token = token;
      program.bus = bus;
    },
    async fetch(url: string, init?: RequestInit): Promise<Response> {
      if (!program.running) throw new TypeError('Failed to fetch');
      const headers = (init?.headers ?? {}) as Record<string, string>;
      if (headers['X-Kalvera-Token'] !== program.token) return new Response('', { status: 401 });
      if (url === '/channel') {
        let controller!: ReadableStreamDefaultController<Uint8Array>;
        const body = new ReadableStream<Uint8Array>({
          start(c) {
            controller = c;
            c.enqueue(encoder.encode(`event: open\ndata: ${program.nextChannel++}\n\n`));
          },
        });
        program.streams.add(controller);
        init?.signal?.addEventListener('abort', () => {
          program.streams.delete(controller);
          controller.error(new DOMException('aborted', 'AbortError'));
        });
        return new Response(body, { status: 200 });
      }
      const answers: Record<string, unknown> = {
        '/ipc/ui_language': 'en',
        '/ipc/get_bus_snapshot': program.bus,
        '/ipc/rescan_bus': program.bus,
        '/ipc/get_app_info': { version: '1.0.0', channel: 'stable', fixture: null, mockBackend: false },
      };
      if (url in answers) return new Response(JSON.stringify(answers[url]), { status: 200 });
      if (url.startsWith('/ipc/subscribe_')) return new Response('null', { status: 200 });
      return new Response(JSON.stringify('Unbekannter Befehl.'), { status: 422 });
    },
  };
  return program;
}

async function startPage(program: FakeProgram) {
  const transport = bridgeTransport(program.token, (url, init) => program.fetch(url, init));
  setTransport(transport);
  await act(async () => {
    await Promise.all([useAppStore.getState().loadSnapshot(), useAppStore.getState().startLiveUpdates()]);
    mounted.root.render(
      <>
        <ViewArea />
        <StatusBar />
      </>,
    );
  });
  return transport;
}

const shown = () => mounted.container.textContent ?? '';
const statusBar = () => mounted.container.querySelector('footer')?.textContent ?? '';
const count = (text: string, part: string) => text.split(part).length - 1;

describe('a page whose program stopped', () => {
  it.each([
    {
      language: 'de',
      state: 'Keine Verbindung zu Kalvera',
      gone: 'Kalvera ist nicht mehr erreichbar',
      restarted: 'Kalvera wurde neu gestartet',
    },
    {
      language: 'en',
      state: 'No connection to Kalvera',
      gone: 'Kalvera cannot be reached',
      restarted: 'Kalvera was restarted',
    },
  ] as const)('notices it while idle and says so once ($language)', async ({ language, state, gone }) => {
    setLanguage(language);
    const program = fakeProgram();
    await startPage(program);
    expect(statusBar()).toMatch(/^3 /);

    await act(async () => program.stop());
    await vi.waitFor(() => expect(useAppStore.getState().connection).toBe('gone'), { timeout: 10_000 });
    expect(statusBar()).toContain(state);
    expect(statusBar()).not.toMatch(/\d+ (Geräte?|devices?) (verbunden|connected)/);
    expect(count(shown(), gone)).toBe(1);

    // The user acts: still one sentence, and no heading that says it is loading.
    await act(async () => {
      await useAppStore.getState().rescan();
      await useAppStore.getState().loadSnapshot();
    });
    expect(count(shown(), gone)).toBe(1);
    expect(shown()).not.toMatch(/geladen|Loading/);
  });

  it('takes up a program started again on the same address, quietly', async () => {
    const program = fakeProgram();
    await startPage(program);
    await act(async () => program.stop());
    await vi.waitFor(() => expect(useAppStore.getState().connection).toBe('gone'), { timeout: 10_000 });

    // Started again, counting its snapshots from 1: its bus replaces the one shown.
    act(() => program.start(program.token, snapshot(1, [hub('root', [[1, device()]])])));
    await vi.waitFor(() => expect(statusBar()).toMatch(/^1 Gerät verbunden/), { timeout: 10_000 });
    expect(useAppStore.getState().connection).toBeNull();
    expect(shown()).not.toContain('Keine Verbindung');
    // Its event stream is open again: a second stop is noticed too.
    expect(program.streams.size).toBeGreaterThan(0);
  });

  it('takes the new token of an address pasted into the tab, without a reload', async () => {
    const program = fakeProgram();
    const transport = await startPage(program);
    const storage = window.sessionStorage;
    followTokenInAddress(window, transport, storage);
    await act(async () => program.stop());
    act(() =>
      program.start(
        'bbbb',
        snapshot(1, [
          hub('root', [
            [1, device()],
            [2, device()],
          ]),
        ]),
      ),
    );
    // Asked again with the old token: the program answers that it is another run.
    await vi.waitFor(() => expect(useAppStore.getState().connection).toBe('restarted'), { timeout: 10_000 });
    expect(count(shown(), 'Kalvera wurde neu gestartet')).toBe(1);

    await act(async () => {
      window.history.replaceState(null, '', '#token=bbbb');
      window.dispatchEvent(new Event('hashchange'));
    });
    await vi.waitFor(() => expect(statusBar()).toMatch(/^2 Geräte verbunden/), { timeout: 10_000 });
    expect(storage.getItem('kalvera.bridgeToken')).toBe('bbbb');
    expect(window.location.hash).toBe('');
  });
});
