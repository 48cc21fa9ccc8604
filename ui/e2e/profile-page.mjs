// @ts-check
// Where the page's time goes on a large bus: a Chromium trace (through the DevTools
// protocol) of the start and of the entry into one view, with every task over 50 ms on
// the page's thread broken down by kind of work (script, style, layout, paint, ...) and,
// for script, by the functions that ran longest.
//
//   node e2e/profile-page.mjs --server "../build-release/app/kalvera --serve" [--view history] [--devices 500] [--trace <trace.json>]
//
// Other modes (a tool for finding the cause, not a measurement; bench-page.mjs measures):
//   --layouts 1      also lists every Layout, style update and task over 8 ms of the view's entry
//   --plain <s>      no trace: the long tasks and 20 ms heartbeat gaps for <s> seconds after
//                    the click (optionally --before <view> visits another view first)
//   --start 1        no trace: the start's requests and long tasks up to the first drawn view
//   --startcpu 1     the functions of the start by self time (CPU profile)
//   --soon 1         one trace of the start and of the view opened as soon as the overview shows
//   --machine 1      the bus shaped like a real machine's (3 controllers, 31 hubs of 15 ports)
//   --dist <dir>     the page's files from this build folder instead of the program's (the
//                    program still answers the commands): a build made with
//                    `npx vite build --minify false --outDir <dir>` gives readable function names
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, parseArgs, startProgram } from './harness.mjs';
import { largeBus, machineBus } from './registry.mjs';
import { yearOfHistory } from './yearOfHistory.mjs';

const CATEGORIES = [
    'devtools.timeline',
    'disabled-by-default-devtools.timeline',
    'disabled-by-default-devtools.timeline.frame',
    'v8.execute',
    'blink',
    'loading',
    'disabled-by-default-v8.cpu_profiler',
];

/** Kinds of work by trace event name; time inside a task not claimed by a child counts as "other". */
const KINDS = {
    EvaluateScript: 'script',
    'v8.compile': 'compile',
    'v8.compileModule': 'compile',
    FunctionCall: 'script',
    TimerFire: 'script',
    FireAnimationFrame: 'script',
    EventDispatch: 'script',
    'v8.evaluateModule': 'script',
    'V8.GCScavenger': 'gc',
    MajorGC: 'gc',
    MinorGC: 'gc',
    UpdateLayoutTree: 'style',
    RecalculateStyles: 'style',
    ParseAuthorStyleSheet: 'style',
    Layout: 'layout',
    PrePaint: 'paint',
    Paint: 'paint',
    Layerize: 'paint',
    UpdateLayer: 'paint',
    Commit: 'paint',
    ParseHTML: 'parse',
};

async function trace(page, client, action) {
    const events = [];
    client.on('Tracing.dataCollected', (e) => events.push(...e.value));
    const done = new Promise((r) => client.once('Tracing.tracingComplete', r));
    await client.send('Tracing.start', { traceConfig: { includedCategories: CATEGORIES }, transferMode: 'ReportEvents' });
    await action();
    await client.send('Tracing.end');
    await done;
    return events;
}

/** Self time per kind inside each long task of the renderer's main thread. */
function analyse(events) {
    const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
    if (!main) return [];
    const onMain = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined);
    const tasks = onMain.filter((e) => e.name === 'RunTask' && e.dur > 50_000).sort((a, b) => a.ts - b.ts);
    return tasks.map((task) => {
        const inside = onMain
            .filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur)
            .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
        const self = {};
        const urls = {};
        // self time: each event's duration minus its direct children's (a stack walk)
        const stack = [];
        const add = (e, ms) => {
            const kind = KINDS[e.name] ?? 'other';
            self[kind] = (self[kind] ?? 0) + ms;
        };
        const childTime = new Map();
        for (const e of inside) {
            while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
            const parent = stack[stack.length - 1];
            if (parent) childTime.set(parent, (childTime.get(parent) ?? 0) + e.dur);
            stack.push(e);
            const url = e.args?.data?.url ?? e.args?.data?.stackTrace?.[0]?.url;
            if (url && (e.name === 'EvaluateScript' || e.name === 'v8.compileModule' || e.name === 'FunctionCall')) {
                const key = `${e.name} ${url.replace(/^.*\/assets\//, '')}`;
                urls[key] = (urls[key] ?? 0) + e.dur / 1000;
            }
        }
        for (const e of inside) add(e, (e.dur - (childTime.get(e) ?? 0)) / 1000);
        const layouts = inside.filter((e) => e.name === 'Layout');
        const styles = inside.filter((e) => e.name === 'UpdateLayoutTree');
        return {
            startMs: task.ts / 1000,
            ms: task.dur / 1000,
            self: Object.fromEntries(Object.entries(self).map(([k, v]) => [k, Math.round(v)])),
            layouts: layouts.map((e) => ({
                ms: Math.round(e.dur / 1000),
                dirty: e.args?.beginData?.dirtyObjects,
                total: e.args?.beginData?.totalObjects,
            })),
            styles: styles.map((e) => ({
                ms: Math.round(e.dur / 1000),
                elements: e.args?.elementCount ?? e.args?.data?.elementCount,
            })),
            scripts: Object.entries(urls)
                .sort((a, b) => b[1] - a[1])
                .slice(0, 6)
                .map(([k, v]) => `${k} ${v.toFixed(0)} ms`),
        };
    });
}

/** The functions of a CPU profile by self time, as text lines. */
function selfTimes(profile) {
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const self = new Map();
    for (let i = 0; i < profile.samples.length; i++) {
        const node = byId.get(profile.samples[i]);
        const f = node.callFrame;
        const key = `${f.functionName || '(anonymous)'} ${f.url.replace(/^.*\//, '')}:${f.lineNumber}:${f.columnNumber}`;
        self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
    }
    return [...self.entries()].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${v.toFixed(1).padStart(8)} ms  ${k}`);
}

const TYPES = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.woff2': 'font/woff2',
};

/** Answers the page's own files (everything but the commands) from a build folder. */
async function servePageFrom(page, origin, dist) {
    await page.route(`${origin}/**`, (route) => {
        const path = new URL(route.request().url()).pathname;
        if (path.startsWith('/ipc/')) return route.fallback();
        const file = join(dist, path === '/' ? 'index.html' : path);
        if (!existsSync(file)) return route.fulfill({ status: 404 });
        return route.fulfill({
            status: 200,
            contentType: TYPES[extname(file)] ?? 'application/octet-stream',
            body: readFileSync(file),
        });
    });
}

async function main() {
    const args = parseArgs(process.argv.slice(2), {
        view: 'history',
        devices: '500',
        trace: null,
        plain: null,
        layouts: null,
        start: null,
        before: null,
        startcpu: null,
        dist: null,
        machine: null,
        soon: null,
    });
    if (args.server === null) throw new Error('--server is needed');
    const devices = Number(args.devices);
    const program = await startProgram({
        command: args.server,
        bus: args.machine ? machineBus(devices) : largeBus(devices, { tiers: 3 }),
        language: 'de',
    });
    const history = yearOfHistory(devices, Date.now());
    const s = await launch({ fake: false, locale: 'de-DE', language: 'de' });
    try {
        const { page } = s;
        if (args.dist) await servePageFrom(page, program.origin, resolve(process.cwd(), args.dist));
        await page.route('**/ipc/history_recorded', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(history.devices) }),
        );
        await page.route('**/ipc/history_timeline', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(history.timeline) }),
        );
        if (args.start) {
            await page.context().addInitScript(() => {
                const w = /** @type {any} */ (window);
                w.__startTasks = [];
                w.__startGaps = [];
                let last = performance.now();
                setInterval(() => {
                    const now = performance.now();
                    if (now - last > 40) w.__startGaps.push([Math.round(last), Math.round(now - last - 20)]);
                    last = now;
                }, 20);
                new PerformanceObserver((l) =>
                    w.__startTasks.push(...l.getEntries().map((e) => [Math.round(e.startTime), Math.round(e.duration)])),
                ).observe({ type: 'longtask', buffered: true });
            });
            await page.goto(program.url, { waitUntil: 'commit' });
            await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 30000 });
            await page.locator('main [data-view="overview"]').waitFor();
            const drawn = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
            await page.waitForTimeout(1500);
            const out = await page.evaluate(() => ({
                nav: (({ responseEnd, domInteractive, domContentLoadedEventEnd }) => ({
                    responseEnd,
                    domInteractive,
                    domContentLoadedEventEnd,
                }))(/** @type {any} */ (performance.getEntriesByType('navigation')[0])),
                paints: performance.getEntriesByType('paint').map((e) => [e.name, Math.round(e.startTime)]),
                resources: performance
                    .getEntriesByType('resource')
                    .map((e) => /** @type {PerformanceResourceTiming} */ (e))
                    .map((e) => [new URL(e.name).pathname, Math.round(e.startTime), Math.round(e.responseEnd)]),
                tasks: /** @type {any} */ (window).__startTasks,
                gaps: /** @type {any} */ (window).__startGaps,
            }));
            console.log('drawn at', Math.round(/** @type {number} */ (drawn)));
            console.log(JSON.stringify(out.nav), JSON.stringify(out.paints));
            for (const r of out.resources) console.log(r.join('  '));
            console.log('tasks', JSON.stringify(out.tasks));
            console.log('gaps', JSON.stringify(out.gaps));
            return;
        }
        const client = await page.context().newCDPSession(page);
        const quiet = () => page.waitForTimeout(1500); // a tool, not a test: lets trailing frames finish
        if (args.soon) {
            // one trace of the start and of the view opened as soon as the overview shows
            const events = await trace(page, client, async () => {
                await page.goto(program.url, { waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 30000 });
                const t0 = await page.evaluate(() => performance.timeOrigin + performance.now());
                console.log('opened at', Math.round(t0));
                await page.locator(`nav [data-nav="${args.view}"]`).click();
                await page.locator(`main [data-view="${args.view}"]`).waitFor();
                await quiet();
                await quiet();
            });
            console.log(`start and ${args.view}: long tasks`);
            for (const t of analyse(events)) console.log(JSON.stringify(t));
            return;
        }
        if (args.startcpu) {
            await client.send('Profiler.enable');
            await client.send('Profiler.setSamplingInterval', { interval: 100 });
            await client.send('Profiler.start');
        }
        const start = await trace(page, client, async () => {
            await page.goto(program.url, { waitUntil: 'commit' });
            await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 30000 });
            await page.locator('main [data-view="overview"]').waitFor();
            await quiet();
        });
        if (args.startcpu) {
            const { profile } = await client.send('Profiler.stop');
            console.log('start: functions by self time');
            for (const line of selfTimes(profile).slice(0, 40)) console.log(line);
            return;
        }
        console.log('start: long tasks');
        for (const t of analyse(start)) console.log(JSON.stringify(t));
        await page.evaluate(() => {
            const w = /** @type {any} */ (window);
            w.__tasks = [];
            w.__gaps = [];
            let last = performance.now();
            setInterval(() => {
                const now = performance.now();
                if (now - last > 40) w.__gaps.push([Math.round(last), Math.round(now - last - 20)]);
                last = now;
            }, 20);
            new PerformanceObserver((l) =>
                w.__tasks.push(...l.getEntries().map((e) => [Math.round(e.startTime), Math.round(e.duration)])),
            ).observe({ type: 'longtask' });
        });
        if (args.plain) {
            if (args.before) {
                await page.locator(`nav [data-nav="${args.before}"]`).click();
                await page.locator(`main [data-view="${args.before}"]`).waitFor();
                await page.waitForTimeout(3000);
            }
            const t0 = await page.evaluate(() => performance.now());
            await page.locator(`nav [data-nav="${args.view}"]`).click();
            await page.locator(`main [data-view="${args.view}"]`).waitFor();
            await page.waitForTimeout(Number(args.plain) * 1000);
            const out = await page.evaluate(
                (t0) => ({
                    tasks: /** @type {any} */ (window).__tasks.map(([s, d]) => [s - t0, d]),
                    gaps: /** @type {any} */ (window).__gaps.map(([s, d]) => [s - t0, d]),
                    rows: document.querySelectorAll('main tbody tr[id^="chronik-"]').length,
                    chart: document.querySelectorAll('[data-testid="connection-timeline-chart"] svg').length,
                }),
                t0,
            );
            console.log(JSON.stringify(out));
            return;
        }
        await client.send('Profiler.enable');
        await client.send('Profiler.setSamplingInterval', { interval: 200 });
        await client.send('Profiler.start');
        const view = await trace(page, client, async () => {
            await page.locator(`nav [data-nav="${args.view}"]`).click();
            await page.locator(`main [data-view="${args.view}"]`).waitFor();
            await quiet();
            await quiet();
        });
        const { profile } = await client.send('Profiler.stop');
        console.log(`${args.view}: functions by self time`);
        for (const line of selfTimes(profile).slice(0, 30)) console.log(line);
        if (args.layouts) {
            const main = view.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
            const t0 = Math.min(...view.filter((e) => e.ts > 0).map((e) => e.ts));
            for (const e of view.filter(
                (e) =>
                    main &&
                    e.pid === main.pid &&
                    e.tid === main.tid &&
                    (e.name === 'Layout' || e.name === 'UpdateLayoutTree' || e.name === 'RunTask') &&
                    e.dur > 8000,
            ))
                console.log(
                    e.name.padEnd(18),
                    ((e.ts - t0) / 1000).toFixed(0).padStart(6),
                    (e.dur / 1000).toFixed(0).padStart(5),
                    JSON.stringify(e.args?.beginData ?? e.args?.elementCount ?? ''),
                );
        }
        console.log(`${args.view}: long tasks`);
        for (const t of analyse(view)) console.log(JSON.stringify(t));
        if (args.trace) writeFileSync(args.trace, JSON.stringify({ traceEvents: [...start, ...view] }));
    } finally {
        await s.close();
        await program.stop();
    }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    main().catch((e) => {
        console.error(e);
        process.exit(1);
    });
}
