import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The layout worker stands in for elkjs's: each instance counts as one started worker.
const workers = vi.hoisted(() => ({ started: 0, ended: 0, layouts: 0 }));
vi.mock('elkjs/lib/elk-api.js', () => ({
  default: class {
    constructor() {
      workers.started += 1;
    }
    layout(graph: { children: { id: string }[] }) {
      workers.layouts += 1;
      return Promise.resolve({ ...graph, children: graph.children.map((c) => ({ ...c, x: 0, y: 0 })) });
    }
    terminateWorker() {
      workers.ended += 1;
    }
  },
}));

const graph = (id: string) => ({ id: 'root', layoutOptions: {}, children: [{ id, width: 10, height: 10 }], edges: [] });

describe('layout worker', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    Object.assign(workers, { started: 0, ended: 0, layouts: 0 });
  });
  afterEach(() => vi.useRealTimers());

  it('is ended after 10 s without a layout and started again by the next one', async () => {
    const { workerEngine } = await import('./layoutEngine');
    const engine = workerEngine();
    await engine.layout(graph('a'));
    await vi.advanceTimersByTimeAsync(9_000);
    await engine.layout(graph('b'));
    // a layout within the 10 s keeps the same worker and starts the wait again
    await vi.advanceTimersByTimeAsync(9_000);
    expect(workers).toEqual({ started: 1, ended: 0, layouts: 2 });
    await vi.advanceTimersByTimeAsync(1_001);
    expect(workers).toEqual({ started: 1, ended: 1, layouts: 2 });
    await engine.layout(graph('c'));
    expect(workers).toEqual({ started: 2, ended: 1, layouts: 3 });
  });
});
