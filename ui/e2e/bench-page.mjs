// @ts-check
// The page on a large bus, as a user meets it: the real program with 500 devices, a
// year of recorded history, in headless Chromium. Prints per run and as medians:
//   - start: navigation to the first drawn frame with the overview and the bus in the status
//     bar (its count of devices, not the 0 shown before the bus is read), seen from the page;
//   - topology: the click to the drawn graph (every node laid out and handed to the graph,
//     the ones in sight on screen), first and second visit;
//   - every view: the click to its content, and the longest freeze while it opens
//     (the larger of the longest long task and the longest gap of a 20 ms heartbeat);
//   - History entry with a year of history, and the command palette with every device;
//   - the size of what the page loads before its first view (brotli, as stored);
//   - the topology on a bus shaped like a real machine's (3 controllers, 31 hubs of 15 ports,
//     500 devices), in a fresh page each: opened right after start (as soon as the overview
//     shows), and opened after the Devices view with the page settled; then folding one hub
//     and unfolding it again (the click to the drawn, laid-out graph).
// A figure that misses its goal, or a freeze over 200 ms, fails the bench (exit code 1).
//
//   node e2e/bench-page.mjs --server "../build/app/kalvera --serve" [--runs N] [--devices N] [--only page|machine]
//
// The page's own heartbeat, long-task observer and watch for its first drawn view are
// installed before its first script, so the start is watched too.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { launch, parseArgs, startProgram, uiDir } from './harness.mjs';
import { largeBus, machineBus } from './registry.mjs';
import { yearOfHistory } from './yearOfHistory.mjs';

const GOALS = {
    start: 1000,
    topologyFirst: 3000,
    topologyAgain: 300,
    freeze: 200,
    mainChunkKiB: 500,
    machineFirst: 2000,
    fold: 500,
};
const VIEWS = ['devices', 'topology', 'power', 'traffic', 'history', 'events', 'diagnostics', 'settings', 'overview'];

/**
 * Installed before the page's first script: a 20 ms heartbeat, a long-task observer, and a
 * look at every frame for the first one that draws the overview with the bus in the status bar.
 */
function watchFreezes() {
    const bench = { gaps: [], tasks: [], started: null };
    Object.defineProperty(window, '__kalveraBench', { value: bench });
    let last = performance.now();
    setInterval(() => {
        const now = performance.now();
        if (now - last > 40) bench.gaps.push({ start: last, duration: now - last - 20 });
        last = now;
    }, 20);
    try {
        new PerformanceObserver((list) => {
            for (const e of list.getEntries()) bench.tasks.push({ start: e.startTime, duration: e.duration });
        }).observe({ type: 'longtask', buffered: true });
    } catch {
        // no long-task timing in this browser: the heartbeat alone
    }
    const drawn = () =>
        document.querySelector('main [data-view="overview"]') !== null &&
        /^[1-9]/.test(document.querySelector('[data-status="devices"]')?.textContent ?? '');
    const look = () => {
        if (drawn()) bench.started = performance.now();
        else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
}

/** The longest freeze that began between `from` and `to` (page clock). */
const longestFreeze = (page, from, to) =>
    page.evaluate(
        ({ from, to }) => {
            const b = window.__kalveraBench;
            const inside = (e) => e.start + e.duration >= from && e.start <= to;
            const task = Math.max(0, ...b.tasks.filter(inside).map((e) => e.duration));
            const gap = Math.max(0, ...b.gaps.filter(inside).map((e) => e.duration));
            return Math.max(task, gap);
        },
        { from, to },
    );

/**
 * Clicks a sidebar entry and answers {from, ms}: the page clock at the click and the time
 * to the first frame in which the view's content (`ready`, by name) is in the document.
 */
function openView(page, view, minNodes) {
    return page.evaluate(
        ({ view, minNodes }) =>
            new Promise((resolve, reject) => {
                const q = (sel) => document.querySelector(sel);
                const ready =
                    {
                        // the laid-out nodes are handed to the graph and those in sight are on screen
                        topology: () =>
                            Number(q('[data-testid="topology-canvas"]')?.dataset.drawn ?? 0) >= minNodes &&
                            q('.react-flow__node') !== null,
                        devices: () => q('main [data-view="devices"] [data-row-id]') !== null,
                        history: () => q('main [data-view="history"] tbody tr[id^="chronik-"]') !== null,
                    }[view] ?? (() => q(`main [data-view="${view}"]`) !== null);
                const from = performance.now();
                q(`nav [data-nav="${view}"]`).click();
                const check = () => {
                    if (ready()) resolve({ from, ms: performance.now() - from });
                    else if (performance.now() - from > 60000) reject(new Error(`never drawn: ${view}`));
                    else requestAnimationFrame(check);
                };
                requestAnimationFrame(check);
            }),
        { view, minNodes },
    );
}

/** Waits until the page has been quiet (no heartbeat gap, no long task) for `ms`. */
async function settle(page, ms = 1000) {
    await page.waitForFunction(
        (ms) => {
            const b = window.__kalveraBench;
            const now = performance.now();
            const lastBusy = Math.max(0, ...[...b.gaps, ...b.tasks].map((e) => e.start + e.duration));
            return now - lastBusy > ms;
        },
        ms,
        { timeout: 60000, polling: 100 },
    );
    return page.evaluate(() => performance.now());
}

/** The scripts and style sheets the page fetched up to `until` (page clock), with their stored size. */
async function startPayload(page, dist, until) {
    const names = await page.evaluate(
        (until) =>
            performance
                .getEntriesByType('resource')
                .filter((e) => e.startTime <= until && /\/assets\/.+\.(js|css)$/.test(new URL(e.name).pathname))
                .map((e) => new URL(e.name).pathname),
        until,
    );
    return names.map((path) => ({ path, brotli: storedSize(join(dist, path)) }));
}

function storedSize(file) {
    if (!existsSync(file)) return NaN;
    const bytes = readFileSync(file);
    return brotliCompressSync(bytes, {
        params: {
            [constants.BROTLI_PARAM_QUALITY]: 11,
            [constants.BROTLI_PARAM_LGWIN]: 22,
            [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
        },
    }).length;
}

async function oneRun(program, history, devices) {
    const s = await launch({ fake: false, locale: 'de-DE', language: 'de' });
    const { page } = s;
    const figures = {};
    const freezes = {};
    try {
        await page.context().addInitScript(watchFreezes);
        await page.route('**/ipc/history_recorded', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(history.devices) }),
        );
        await page.route('**/ipc/history_timeline', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(history.timeline) }),
        );
        await page.goto(program.url, { waitUntil: 'commit' });
        // the figure is the page's own: the test's polling would add its own delays
        await page.waitForFunction(() => window.__kalveraBench.started !== null, null, { timeout: 30000, polling: 100 });
        figures.start = await page.evaluate(() => window.__kalveraBench.started);
        let quiet = await settle(page);
        freezes.start = await longestFreeze(page, 0, quiet);
        const payload = await startPayload(page, program.dist, figures.start);

        const topologyNodes = Math.min(100, devices);
        for (const view of VIEWS) {
            const { from, ms } = await openView(page, view, topologyNodes);
            const key = view === 'topology' ? 'topology (first visit)' : view;
            figures[key] = ms;
            quiet = await settle(page);
            freezes[key] = await longestFreeze(page, from, quiet);
        }
        // the topology again, and leaving it
        {
            const { from, ms } = await openView(page, 'topology', topologyNodes);
            figures['topology (second visit)'] = ms;
            quiet = await settle(page);
            freezes['topology (second visit)'] = await longestFreeze(page, from, quiet);
            const left = await openView(page, 'devices', 0);
            figures['leaving the topology'] = left.ms;
            quiet = await settle(page);
            freezes['leaving the topology'] = await longestFreeze(page, left.from, quiet);
        }
        // the palette with every device (the devices view has loaded them)
        {
            const from = await page.evaluate(() => performance.now());
            await page.keyboard.press('Control+k');
            await page.locator('[role="dialog"] [role="option"]').first().waitFor();
            figures.palette =
                (await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))))) - from;
            quiet = await settle(page);
            freezes.palette = await longestFreeze(page, from, quiet);
            await page.keyboard.press('Escape');
        }
        if (s.problems.length > 0) throw new Error(s.problems.join('\n'));
        return { figures, freezes, payload };
    } finally {
        await s.close();
    }
}

/**
 * Clicks the hub node with index `index` among the drawn hubs and answers {from, ms}: the
 * click to the first frame with the graph laid out again and `drawn(n)` true of its count of
 * nodes. The click goes to the node itself, whatever its size on screen.
 */
function clickHub(page, index, until) {
    return page.evaluate(
        ({ index, until }) =>
            new Promise((resolve, reject) => {
                const canvas = /** @type {HTMLElement} */ (document.querySelector('[data-testid="topology-canvas"]'));
                const before = Number(canvas.dataset.drawn);
                const hub = /** @type {HTMLElement | undefined} */ (document.querySelectorAll('.react-flow__node-hub')[index]);
                if (!hub) return reject(new Error(`no hub ${index}`));
                const done = () => {
                    const n = Number(canvas.dataset.drawn);
                    return canvas.getAttribute('aria-busy') === 'false' && (until === 'fewer' ? n < before : n === until);
                };
                const from = performance.now();
                hub.click();
                const check = () => {
                    if (done()) resolve({ from, ms: performance.now() - from, drawn: Number(canvas.dataset.drawn), before });
                    else if (performance.now() - from > 60000) reject(new Error('the fold never ended'));
                    else requestAnimationFrame(check);
                };
                requestAnimationFrame(check);
            }),
        { index, until },
    );
}

/** The hub that is folded: the third drawn (the first two are a root hub and a hub in a root port). */
const FOLDED_HUB = 2;

/** One fresh page on the machine-shaped bus: the topology opened right after start, or after the Devices view. */
async function machineRun(program, moment) {
    const s = await launch({ fake: false, locale: 'de-DE', language: 'de' });
    const { page } = s;
    const figures = {};
    const freezes = {};
    try {
        await page.context().addInitScript(watchFreezes);
        await page.goto(program.url, { waitUntil: 'commit' });
        await page.waitForFunction(() => window.__kalveraBench.started !== null, null, { timeout: 30000, polling: 16 });
        const name = moment === 'start' ? 'topology right after start' : 'topology after Devices';
        if (moment === 'settled') {
            await settle(page);
            await openView(page, 'devices', 0);
            await settle(page);
        }
        const opened = await openView(page, 'topology', 1);
        figures[name] = opened.ms;
        let quiet = await settle(page);
        freezes[name] = await longestFreeze(page, opened.from, quiet);
        if (moment === 'settled') {
            const fold = await clickHub(page, FOLDED_HUB, 'fewer');
            figures['fold a hub'] = fold.ms;
            quiet = await settle(page);
            freezes['fold a hub'] = await longestFreeze(page, fold.from, quiet);
            const unfold = await clickHub(page, FOLDED_HUB, fold.before);
            figures['unfold it'] = unfold.ms;
            quiet = await settle(page);
            freezes['unfold it'] = await longestFreeze(page, unfold.from, quiet);
            figures.nodes = fold.before;
        }
        if (s.problems.length > 0) throw new Error(s.problems.join('\n'));
        return { figures, freezes };
    } finally {
        await s.close();
    }
}

/** The machine-shaped bus: answers whether every goal was met. */
async function machineBench(args) {
    const program = await startProgram({ command: args.server, bus: machineBus(500), language: 'de' });
    const runs = [];
    try {
        for (let run = 0; run < Number(args.runs); run++) {
            const start = await machineRun(program, 'start');
            const settled = await machineRun(program, 'settled');
            runs.push({ figures: { ...start.figures, ...settled.figures }, freezes: { ...start.freezes, ...settled.freezes } });
            console.log(`machine bus: run ${run + 1} done`);
        }
    } finally {
        await program.stop();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const worst = (list) => Math.max(...list);
    const ms = (n) => `${n.toFixed(0)} ms`.padStart(8);
    const goals = {
        'topology right after start': GOALS.machineFirst,
        'topology after Devices': GOALS.machineFirst,
        'fold a hub': GOALS.fold,
        'unfold it': GOALS.fold,
    };
    console.log(
        `bus like a real machine: 3 controllers, 31 hubs of 15 ports, 500 devices; ${runs[0].figures.nodes} nodes drawn; ${runs.length} runs (medians, worst)`,
    );
    console.log(`${'step'.padEnd(26)} ${'to content'.padStart(19)}   ${'longest freeze'.padStart(19)}`);
    let ok = true;
    for (const [name, goal] of Object.entries(goals)) {
        const times = runs.map((r) => r.figures[name]);
        const frozen = runs.map((r) => r.freezes[name]);
        const slow = median(times) >= goal;
        const stuck = median(frozen) > GOALS.freeze;
        ok &&= !slow && !stuck;
        console.log(
            `${name.padEnd(26)} ${ms(median(times))} (${ms(worst(times)).trim()})   ${ms(median(frozen))} (${ms(worst(frozen)).trim()})` +
                `  goal < ${goal} ms${slow ? ' MISSED' : ''}${stuck ? `  freeze over ${GOALS.freeze} ms` : ''}`,
        );
    }
    return ok;
}

async function main() {
    const args = parseArgs(process.argv.slice(2), { runs: '3', devices: '500' });
    if (args.server === null) throw new Error('--server is needed: the benchmark runs against the real program');
    if (args.only !== null && args.only !== 'page' && args.only !== 'machine') throw new Error('--only: page or machine');
    const machineOk = args.only === 'page' ? true : await machineBench(args);
    if (args.only === 'machine') process.exit(machineOk ? 0 : 1);
    const devices = Number(args.devices);
    if (!(devices >= 1)) throw new Error('--devices: the start is seen by the bus in the status bar, so at least 1');
    const binary = resolve(uiDir, args.server.trim().split(/\s+/)[0]);
    const dist = join(dirname(binary), 'ui-dist');
    const program = await startProgram({ command: args.server, bus: largeBus(devices, { tiers: 3 }), language: 'de' });
    program.dist = dist;
    const history = yearOfHistory(devices, Date.now());
    const runs = [];
    try {
        for (let run = 0; run < Number(args.runs); run++) {
            runs.push(await oneRun(program, history, devices));
            console.log(`run ${run + 1} done`);
        }
    } finally {
        await program.stop();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const worst = (list) => Math.max(...list);
    const ms = (n) => `${n.toFixed(0)} ms`.padStart(8);
    const goalOf = (name) =>
        name === 'start'
            ? GOALS.start
            : name === 'topology (first visit)'
              ? GOALS.topologyFirst
              : name === 'topology (second visit)'
                ? GOALS.topologyAgain
                : null;
    console.log(
        `bus: ${devices} devices; history: ${devices} recorded devices over a year, 9 999 connections; ${runs.length} runs (medians, worst)`,
    );
    console.log(`${'step'.padEnd(26)} ${'to content'.padStart(19)}   ${'longest freeze'.padStart(19)}`);
    let failed = false;
    for (const name of Object.keys(runs[0].figures)) {
        const times = runs.map((r) => r.figures[name]);
        const frozen = runs.map((r) => r.freezes[name]);
        const goal = goalOf(name);
        const slow = goal !== null && median(times) >= goal;
        const stuck = median(frozen) > GOALS.freeze;
        failed ||= slow || stuck;
        console.log(
            `${name.padEnd(26)} ${ms(median(times))} (${ms(worst(times)).trim()})   ${ms(median(frozen))} (${ms(worst(frozen)).trim()})` +
                `${goal !== null ? `  goal < ${goal} ms${slow ? ' MISSED' : ''}` : ''}${stuck ? `  freeze over ${GOALS.freeze} ms` : ''}`,
        );
    }
    const payload = runs[0].payload;
    if (payload.some((p) => Number.isNaN(p.brotli))) {
        // the sizes are read from the page the program embeds, kept beside it in its build folder
        console.log(`loaded before the first view: ${payload.length} files; sizes unknown: no ${dist} beside the program`);
        process.exit(1);
    }
    const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
    const total = payload.reduce((sum, p) => sum + p.brotli, 0);
    const biggest = payload.reduce((a, b) => (b.brotli > a.brotli ? b : a), { brotli: 0, path: '—' });
    failed ||= biggest.brotli / 1024 >= GOALS.mainChunkKiB;
    console.log(
        `loaded before the first view: ${payload.length} files, ${kib(total)} brotli; largest ${biggest.path} ${kib(biggest.brotli)} ` +
            `(goal < ${GOALS.mainChunkKiB} KiB)`,
    );
    process.exit(failed || !machineOk ? 1 : 0);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    main().catch((e) => {
        console.error(e);
        process.exit(1);
    });
}
