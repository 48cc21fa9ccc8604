import ELK from 'elkjs/lib/elk-api.js';
import workerUrl from 'elkjs/lib/elk-worker.min.js?url';
import { layOutCurrentTopology } from './ahead';
import { createLayoutCache, type LayoutEngine, type LayoutGraph, type LayoutResult } from './layoutCache';
import { topologyLayouter } from './layoutParts';

// The layered layout runs in a worker of its own, so that laying out a large bus never
// holds up the page. Where a worker cannot be started (or fails to load its script), the
// same engine runs in the page instead: slower to the eye on large buses, but the graph
// is still drawn.

/** What the worker's script hands to a CommonJS `module` when it is not run as a worker. */
type EngineScript = { Worker: new () => Worker };

/**
 * The worker's own script, run in the page: the page ships the engine once. The script
 * offers its stand-in for a worker (the same engine, answering in the page) to a CommonJS
 * `module` when it finds one; loaded as a module it looks for that name among the page's
 * globals, so one is lent to it for as long as it runs.
 */
async function loadEngineScript(): Promise<EngineScript> {
  const lent = { exports: {} as Partial<EngineScript> };
  const globals = globalThis as { module?: unknown; exports?: unknown };
  const before = { module: globals.module, exports: globals.exports };
  globals.module = lent;
  globals.exports = lent.exports;
  try {
    await import(/* @vite-ignore */ workerUrl);
  } finally {
    globals.module = before.module;
    globals.exports = before.exports;
    if (before.module === undefined) delete globals.module;
    if (before.exports === undefined) delete globals.exports;
  }
  const { Worker: InPage } = lent.exports;
  if (typeof InPage !== 'function') throw new Error('layout engine script offers no engine');
  return { Worker: InPage };
}

let inPage: Promise<LayoutEngine> | null = null;
const pageEngine = (): Promise<LayoutEngine> =>
  (inPage ??= loadEngineScript().then(
    ({ Worker: InPage }) => new ELK({ algorithms: ['layered'], workerFactory: () => new InPage() }) as unknown as LayoutEngine,
  ));

// The worker holds the engine's compiled code and whatever its last layout left behind
// (tens of megabytes, on a large bus a hundred and more): it is ended once no layout has
// been asked of it for this long, and started again by the next layout.
const WORKER_IDLE_MS = 10_000;

const WORKER_FAILED = new Error('layout worker failed');

/** The engine in its worker (exported for its tests; the page uses `topologyLayouts`). */
export function workerEngine(): LayoutEngine {
  type Running = { elk: InstanceType<typeof ELK>; failure: Promise<never> };
  const start = (): Running => {
    let failed: ((reason: unknown) => void) | null = null;
    const failure = new Promise<never>((_, reject) => (failed = reject));
    failure.catch(() => {});
    const elk = new ELK({
      algorithms: ['layered'],
      workerFactory: () => {
        const worker = new Worker(workerUrl, { name: 'topology-layout' });
        worker.addEventListener('error', (event) => {
          event.preventDefault();
          failed?.(WORKER_FAILED);
        });
        return worker;
      },
    });
    return { elk, failure };
  };
  let current: Running | null = null;
  let busy = 0;
  let idle: ReturnType<typeof setTimeout> | null = null;
  const release = () => {
    idle = null;
    if (busy > 0 || current === null) return;
    current.elk.terminateWorker();
    current = null;
  };
  let broken = false;
  return {
    async layout(graph: LayoutGraph): Promise<LayoutResult> {
      if (broken) return (await pageEngine()).layout(graph);
      if (idle !== null) clearTimeout(idle);
      idle = null;
      const running = (current ??= start());
      busy += 1;
      try {
        return (await Promise.race([running.elk.layout(graph as never), running.failure])) as LayoutResult;
      } catch (reason) {
        // every layout that was waiting on the failed worker is laid out in the page, not only
        // the first to hear of the failure
        if (reason === WORKER_FAILED) {
          if (!broken) {
            broken = true;
            running.elk.terminateWorker();
          }
          if (current === running) current = null;
          return (await pageEngine()).layout(graph);
        }
        throw reason;
      } finally {
        busy -= 1;
        if (busy === 0 && current !== null) idle = setTimeout(release, WORKER_IDLE_MS);
      }
    },
  };
}

let engine: LayoutEngine | Promise<LayoutEngine> | null = null;

function theEngine(): LayoutEngine | Promise<LayoutEngine> {
  if (engine === null) {
    try {
      engine = workerEngine();
    } catch {
      engine = pageEngine();
    }
  }
  return engine;
}

/**
 * The page's one store of topology layouts, kept by the shape of each laid-out part (a bus
 * of 30 hubs has a few dozen); every layout for which the engine ran is on the performance
 * timeline.
 */
export const topologyLayouts = topologyLayouter(createLayoutCache(theEngine, { capacity: 512 }), {
  onLaidOut: (startedAt) => performance.measure('kalvera:topology-layout', { start: startedAt }),
});

/**
 * Lays the bus out before the view is first opened, in the worker, so that opening the view
 * finds the layout kept: a large bus takes the engine seconds, and the page goes on
 * meanwhile. Without a worker (the engine would run in the page) nothing is done.
 */
export async function layOutAhead(): Promise<void> {
  if (theEngine() instanceof Promise) return;
  await layOutCurrentTopology(topologyLayouts);
}
