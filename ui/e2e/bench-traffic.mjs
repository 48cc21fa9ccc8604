// @ts-check
// Live traffic and event feed under load, in Debian's Chromium against the real program.
//
//   node e2e/bench-traffic.mjs --server "../build/app/kalvera --serve" [--frames N] [--seconds S]
//
// 1. Traffic view on a bus of 100 devices: N telemetry frames (default 600, one per
//    simulated second, so the 300-point series runs full and then keeps rolling), each
//    with a metric for every device, are put into the page's telemetry channel. Per
//    frame it measures the script time from handing the frame to the channel until the
//    page is idle again with the new second drawn (stream, parsing, store, table,
//    legend, chart) plus the browser's rendering step of that frame, and the JS heap
//    after a forced collection as the series fills and rolls.
// 2. Events view receiving 50 events per second for S seconds (default 60), in frames
//    of 5 every 100 ms as the program batches them: the longest animation frame and
//    the number of events it keeps.
// Ends with status 1 when the p95 of the traffic frames or the p99 of the events
// view's frames misses its target.
import { launch, parseArgs, startProgram } from './harness.mjs';
import { installChannelTap } from './channel-tap.js';
import { largeBus } from './registry.mjs';

const FRAME_BUDGET_MS = 16;
const EVENT_FRAME_LIMIT_MS = 50;

async function heapMb(cdp) {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return usedSize / 1e6;
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function trafficBench(page, cdp, deviceIds, frames) {
    await page.keyboard.press('Control+5');
    await page.locator('main [data-view="traffic"] [data-table="traffic-devices"]').waitFor();
    await page.locator('[data-capture-sentence]', { hasText: /Stufe A|Tier A/ }).waitFor();
    const heap = [];
    const times = [];
    const scripts = [];
    const renders = [];
    const start = Math.floor(Date.now() / 1000) - frames;
    for (let i = 0; i < frames; i++) {
        const ms = await page.evaluate(
            async ([ids, second, seq]) => {
                const traffic = ids.map((id, k) => ({
                    deviceId: id,
                    windowStartMs: second * 1000,
                    rxBytes: 1000 + ((seq * 7919 + k * 104729) % 500_000),
                    txBytes: 500 + ((seq * 31 + k * 17) % 100_000),
                    utilizationPct: { value: (k + seq) % 100, quality: 'derived', source: 'computed', note: null },
                    quality: 'measured',
                    source: 'io_block_storage_statistics',
                    activity: 'active',
                    tier: 'proxy',
                    nominal: false,
                }));
                const frame = { seq, sentAtMs: second * 1000, traffic, power: [], tierActive: 'proxy' };
                const legend = document.querySelector('main [data-view="traffic"] ul[aria-label]');
                const yieldTask = () =>
                    new Promise((r) => {
                        const ch = new MessageChannel();
                        ch.port1.onmessage = () => r();
                        ch.port2.postMessage(0);
                    });
                let changed = false;
                const observer = new MutationObserver(() => (changed = true));
                if (legend) observer.observe(legend, { subtree: true, characterData: true, childList: true });
                const t0 = performance.now();
                if (!window.__kalveraTap.push('subscribe_telemetry', frame)) throw new Error('no telemetry channel');
                // wait for the legend to change (or the first chart to appear), then let queued work run
                for (let n = 0; n < 200 && !changed && legend; n++) await yieldTask();
                await yieldTask();
                await yieldTask();
                const t1 = performance.now();
                observer.disconnect();
                // the browser's rendering step for this frame (style, layout, paint): from the
                // animation-frame callback to the first task after it
                const render = await new Promise((r) =>
                    requestAnimationFrame(() => {
                        const tA = performance.now();
                        const ch = new MessageChannel();
                        ch.port1.onmessage = () => r(performance.now() - tA);
                        ch.port2.postMessage(0);
                    }),
                );
                return [t1 - t0, render];
            },
            [deviceIds, start + i, i + 1],
        );
        times.push(ms[0] + ms[1]);
        scripts.push(ms[0]);
        renders.push(ms[1]);
        if ([0, 59, 149, 299, 449, frames - 1].includes(i)) heap.push([i + 1, await heapMb(cdp)]);
    }
    const points = await page.locator('main [data-chart="live"] canvas').count();
    const sort = (list) => [...list].sort((a, b) => a - b);
    return { sorted: sort(times), scripts: sort(scripts), renders: sort(renders), heap, canvas: points };
}

async function eventsBench(page, seconds) {
    await page.keyboard.press('Control+7');
    await page.locator('main [data-view="events"]').waitFor();
    return await page.evaluate(async (secs) => {
        const gaps = [];
        // main-thread tasks of 50 ms and more: work of the page itself, as opposed to a
        // frame that came late because the machine was busy elsewhere
        const longTasks = [];
        const observer = new PerformanceObserver((list) => {
            for (const e of list.getEntries()) longTasks.push(e.duration);
        });
        observer.observe({ type: 'longtask' });
        let last = performance.now();
        let running = true;
        const loop = (t) => {
            gaps.push(t - last);
            last = t;
            if (running) requestAnimationFrame(loop);
        };
        requestAnimationFrame((t) => {
            last = t;
            requestAnimationFrame(loop);
        });
        let id = 5_000_000;
        let sent = 0;
        const timer = setInterval(() => {
            const events = [];
            for (let k = 0; k < 5; k++) {
                id += 1;
                events.push({
                    id,
                    timestampUtcMs: Date.now(),
                    kind: k % 2 ? 'deviceDisconnected' : 'deviceConnected',
                    stableId: null,
                    displayName: `Load ${id}`,
                    portKey: { controllerId: 'c1', portChain: [1, (k % 7) + 1] },
                    detail: 'none',
                });
            }
            sent += events.length;
            window.__kalveraTap.push('subscribe_events', { sentAtMs: Date.now(), events, droppedCount: 0 });
        }, 100);
        // scroll the list now and then, as a user reading along would
        const scroller = () => document.querySelector('main [data-list="events"]');
        const scroll = setInterval(() => {
            const el = scroller();
            if (el) el.scrollTop = (el.scrollTop + 300) % Math.max(1, el.scrollHeight - el.clientHeight);
        }, 700);
        await new Promise((r) => setTimeout(r, secs * 1000));
        clearInterval(timer);
        clearInterval(scroll);
        await new Promise((r) => setTimeout(r, 300));
        running = false;
        observer.disconnect();
        const rows = document.querySelectorAll('main [data-event-row]').length;
        const count = document.querySelector('main [data-count-line]')?.textContent ?? '';
        gaps.shift();
        gaps.sort((a, b) => a - b);
        return {
            sent,
            maxGap: gaps[gaps.length - 1],
            p99: gaps[Math.floor(gaps.length * 0.99)],
            over: gaps.filter((g) => g > 50).length,
            frames: gaps.length,
            longTasks: longTasks.map((d) => Math.round(d)),
            rows,
            count,
        };
    }, seconds);
}

async function main() {
    const args = parseArgs(process.argv.slice(2), { frames: '600', seconds: '60' });
    if (args.server === null) throw new Error('--server "<program> --serve" is required');
    const program = await startProgram({ command: args.server, bus: largeBus(100), language: 'de' });
    const session = await launch({ fake: false, locale: 'de-DE', language: 'de' });
    try {
        const { page } = session;
        await page.addInitScript(installChannelTap);
        await page.goto(program.url, { waitUntil: 'commit' });
        await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 15000 });
        const cdp = await page.context().newCDPSession(page);
        const deviceIds = (await program.ipc('get_traffic_overview')).body.rows.map((r) => r.deviceId);

        const frames = Number(args.frames);
        const t = await trafficBench(page, cdp, deviceIds, frames);
        const f = (n) => `${n.toFixed(2)} ms`;
        console.log(
            `traffic view, ${deviceIds.length} devices, ${frames} frames (series capped at 300 points): ` +
                `update per frame median ${f(pct(t.sorted, 50))}, p95 ${f(pct(t.sorted, 95))}, max ${f(t.sorted.at(-1))} ` +
                `(target: p95 < ${FRAME_BUDGET_MS} ms${pct(t.sorted, 95) < FRAME_BUDGET_MS ? '' : ', MISSED'}; ` +
                `over: ${t.sorted.filter((x) => x >= FRAME_BUDGET_MS).length})`,
        );
        if (pct(t.sorted, 95) >= FRAME_BUDGET_MS) process.exitCode = 1;
        console.log(
            `  of which script (channel, store, view, chart drawn) median ${f(pct(t.scripts, 50))}, p95 ${f(pct(t.scripts, 95))}; ` +
                `rendering step (style, layout, paint) median ${f(pct(t.renders, 50))}, p95 ${f(pct(t.renders, 95))}`,
        );
        console.log(`  JS heap after collection: ${t.heap.map(([n, mb]) => `${n} frames ${mb.toFixed(1)} MB`).join(', ')}`);

        const e = await eventsBench(page, Number(args.seconds));
        console.log(
            `events view, 50 events/s for ${args.seconds} s (${e.sent} events): longest frame ${e.maxGap.toFixed(1)} ms, ` +
                `p99 ${e.p99.toFixed(1)} ms over ${e.frames} frames (target: p99 < ${EVENT_FRAME_LIMIT_MS} ms` +
                `${e.p99 < EVENT_FRAME_LIMIT_MS ? '' : ', MISSED'}), ${e.over} over ${EVENT_FRAME_LIMIT_MS} ms; ` +
                `page tasks of 50 ms or more: ${e.longTasks.length === 0 ? 'none' : e.longTasks.join(', ') + ' ms'}; ` +
                `rows in the DOM ${e.rows}; count line "${e.count}"`,
        );
        if (e.p99 >= EVENT_FRAME_LIMIT_MS) process.exitCode = 1;
        if (session.problems.length > 0) console.log(`  page problems: ${session.problems.join(' | ')}`);
    } finally {
        await session.close();
        await program.stop();
    }
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
