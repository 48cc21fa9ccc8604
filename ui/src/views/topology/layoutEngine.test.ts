import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The layout worker stands in for elkjs's: each instance counts as one started worker.
// Given a worker factory (as the page gives it), the stand-in answers at once, except on a
// worker that fails (which never answers: its error event is what the page hears).
const workers = vi.hoisted(() => ({ started: 0, ended: 0, layouts: 0, inPage: 0 }));
vi.mock('elkjs/lib/elk-api.js', () => ({
  default: class {
    private readonly worker: { fails?: boolean } | undefined;
    constructor(options?: { workerFactory?: () => { fails?: boolean } }) {
      workers.started += 1;
      this.worker = options?.workerFactory?.();
    }
    layout(graph: { children: { id: string }[] }) {
      workers.layouts += 1;
      if (this.worker?.fails) return new Promise(() => {});
      if (this.worker?.constructor.name === 'InPageEngine') workers.inPage += 1;
      return Promise.resolve({ ...graph, children: graph.children.map((c) => ({ ...c, x: 0, y: 0 })) });
    }
    terminateWorker() {
      workers.ended += 1;
    }
  },
}));

vi.mock('elkjs/lib/elk-worker.min.js?url', () => ({ default: new URL('./testing/engineScript.ts', import.meta.url).pathname }));

const graph = (id: string) => ({ id: 'root', layoutOptions: {}, children: [{ id, width: 10, height: 10 }], edges: [] });

describe('layout worker', () => {
  const realWorker = globalThis.Worker;
  beforeEach(() => {
    vi.useFakeTimers();
    globalThis.Worker = class extends EventTarget {
      postMessage() {}
      terminate() {}
    } as unknown as typeof Worker;
    Object.assign(workers, { started: 0, ended: 0, layouts: 0, inPage: 0 });
  });
  afterEach(() => {
    vi.useRealTimers();
    globalThis.Worker = realWorker;
  });

  it('is ended after 10 s without a layout and started again by the next one', async () => {
    const { workerEngine } = await import('./layoutEngine');
    const engine = workerEngine();
    await engine.layout(graph('a'));
    await vi.advanceTimersByTimeAsync(9_000);
    await engine.layout(graph('b'));
    // a layout within the 10 s keeps the same worker and starts the wait again
    await vi.advanceTimersByTimeAsync(9_000);
    expect(workers).toMatchObject({ started: 1, ended: 0, layouts: 2 });
    await vi.advanceTimersByTimeAsync(1_001);
    expect(workers).toMatchObject({ started: 1, ended: 1, layouts: 2 });
    await engine.layout(graph('c'));
    expect(workers).toMatchObject({ started: 2, ended: 1, layouts: 3 });
  });
});

describe('a worker that fails', () => {
  const realWorker = globalThis.Worker;
  beforeEach(() => {
    vi.resetModules();
    Object.assign(workers, { started: 0, ended: 0, layouts: 0, inPage: 0 });
    // fails as a worker whose script cannot be run does, after it was handed its work
    globalThis.Worker = class extends EventTarget {
      readonly fails = true;
      constructor() {
        super();
        setTimeout(() => this.dispatchEvent(new Event('error', { cancelable: true })));
      }
      postMessage() {}
      terminate() {}
    } as unknown as typeof Worker;
  });
  afterEach(() => {
    globalThis.Worker = realWorker;
  });

  it('has every layout that waited on it laid out in the page, and the names lent to the script given back', async () => {
    const { workerEngine } = await import('./layoutEngine');
    const engine = workerEngine();
    const laidOut = await Promise.all([engine.layout(graph('a')), engine.layout(graph('b')), engine.layout(graph('c'))]);
    expect(laidOut.map((r) => (r.children ?? []).map((c) => c.id))).toEqual([['a'], ['b'], ['c']]);
    expect(workers.inPage).toBe(3);
    // later layouts go to the page straight away
    await engine.layout(graph('d'));
    expect(workers.inPage).toBe(4);
    expect(['module', 'exports'].filter((name) => name in globalThis)).toEqual([]);
  });
});
