// @ts-check
// Render times of the History view, its connection timeline and the Diagnostics view
// on a year of history for 50 devices. The program serves the page; the history and
// diagnostics answers are generated here and handed to the page in place of the
// program's, so the figures are the page's own work on data of that size.
//
//   node e2e/bench-history.mjs --server "../build/app/kalvera --serve" [--runs N] [--out <folder>]
//
// Each figure is measured inside the page, from the user's click (or the arrival of
// the answer) to the next frame after the result is in the document. The timeline is
// given twice: from the arrival of its answer (the target), and from the click on the
// view, which adds the table and the round trip of its own request.
import { launch, parseArgs, startTarget } from './harness.mjs';
import { yearOfHistory } from './yearOfHistory.mjs';

const DAY = 86_400_000;
const TARGETS = { history: 300, timeline: 500, timelineFromClick: null, diagnostics: 200 };

function generate(now) {
    const { devices, timeline } = yearOfHistory(50, now, { recentDevices: 30, gapHours: 0.9, lastSeenStepMs: 3_600_000 });
    const { sessions } = timeline;
    const severities = ['critical', 'error', 'warning', 'info'];
    const findings = Array.from({ length: 200 }, (_, i) => ({
        id: i + 1,
        ruleId: `D-${String((i % 17) + 1).padStart(3, '0')}`,
        severity: severities[i % 4],
        state: 'active',
        confidence: 'medium',
        recommendationKey: `diag.rec.d${String((i % 17) + 1).padStart(3, '0')}`,
        deviceId: devices[i % 50].deviceId,
        portKey: null,
        firstSeenMs: now - DAY,
        lastSeenMs: now - i * 60_000,
        occurrences: 1 + (i % 5),
        evidence: [{ description: `Signal ${i}: Wert ${i * 3}`, quality: 'reported', source: 'iokit' }],
    }));
    const diagnostics = {
        findings,
        counts: severities.map((s) => [s, 50]),
        scope: { rules: [], durationUs: 1200, evaluated: 19, skipped: 0, complete: true, rulePanics: 0, lastRunMs: now - 10_000 },
    };
    return { devices, timeline: { sessions: sessions.slice(0, 9999), truncated: true }, diagnostics };
}

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

/** In the page: click the sidebar entry, answer the time until the selector's test holds, plus one frame. */
function clickAndMeasure(page, navLabel, test) {
    return page.evaluate(
        ({ navLabel, test }) =>
            new Promise((resolve) => {
                const check = new Function(`return (${test})`)();
                const button = [...document.querySelectorAll('nav button')]
                    .map((b) => /** @type {HTMLElement} */ (b))
                    .find((b) => b.textContent.trim() === navLabel);
                const t0 = performance.now();
                const done = () => requestAnimationFrame(() => resolve(performance.now() - t0));
                const observer = new MutationObserver(() => {
                    if (check()) {
                        observer.disconnect();
                        done();
                    }
                });
                observer.observe(document.body, { childList: true, subtree: true, attributes: true });
                button.click();
            }),
        { navLabel, test: test.toString() },
    );
}

async function main() {
    const args = parseArgs(process.argv.slice(2), { runs: '7' });
    const { fake, server } = await startTarget(args);
    const now = Date.now();
    const data = generate(now);
    const times = { history: [], timeline: [], timelineFromClick: [], diagnostics: [] };
    try {
        const s = await launch({ fake, locale: 'de-DE', language: 'de' });
        const { page } = s;
        try {
            await page.route('**/ipc/history_recorded', (route) => route.fulfill(json(data.devices)));
            await page.route('**/ipc/history_timeline', (route) => route.fulfill(json(data.timeline)));
            await page.route('**/ipc/diagnostics_list', (route) => route.fulfill(json(data.diagnostics)));
            for (let run = 0; run < Number(args.runs); run++) {
                // a fresh page load each run: the stores start empty
                await page.goto('about:blank');
                await page.goto(server.url, { waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
                await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor();
                // one click, two figures: the table of 50 devices, then the timeline with its 30 lanes drawn
                const [table, chart, chartFromAnswer] = await page.evaluate(
                    () =>
                        new Promise((resolve) => {
                            const button = [...document.querySelectorAll('nav button')]
                                .map((b) => /** @type {HTMLElement} */ (b))
                                .find((b) => b.textContent.trim() === 'Chronik');
                            const t0 = performance.now();
                            let tableAt = null;
                            const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0)));
                            const observer = new MutationObserver(async () => {
                                if (tableAt === null && document.querySelectorAll('tbody tr[id^="chronik-"]').length === 50) {
                                    tableAt = frame();
                                }
                                // the chart is built hidden and shown once every lane is drawn
                                // (overlapping bars of a lane are drawn as one)
                                const svg = [...document.querySelectorAll('[data-testid="connection-timeline-chart"] svg')].find(
                                    (e) => getComputedStyle(e).visibility !== 'hidden',
                                );
                                if (svg !== undefined && svg.querySelector('path') !== null) {
                                    observer.disconnect();
                                    const drawn = t0 + (await frame());
                                    const answer = /** @type {PerformanceResourceTiming[]} */ (
                                        performance.getEntriesByType('resource')
                                    ).find((e) => e.name.includes('/ipc/history_timeline') && e.startTime >= t0);
                                    resolve([await tableAt, drawn - t0, answer ? drawn - answer.responseEnd : NaN]);
                                }
                            });
                            observer.observe(document.body, {
                                childList: true,
                                subtree: true,
                                attributes: true,
                                attributeFilter: ['style'],
                            });
                            button.click();
                        }),
                );
                times.history.push(table);
                times.timeline.push(chartFromAnswer);
                times.timelineFromClick.push(chart);
                const lanes = await page.getByTestId('connection-timeline-chart').getAttribute('aria-label');
                if (!/ 30 Geräten$/.test(lanes)) throw new Error(`unexpected chart: ${lanes}`);
                // the Diagnostics view, from a fresh page: 200 open findings in the list
                await page.goto('about:blank');
                await page.goto(server.url, { waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
                await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor();
                times.diagnostics.push(
                    await clickAndMeasure(
                        page,
                        'Diagnose',
                        () => (document.querySelector('ul[aria-label="Befunde"]')?.children.length ?? 0) === 200,
                    ),
                );
            }
        } finally {
            await s.close();
        }
    } finally {
        await server.stop();
    }
    const f = (n) => `${n.toFixed(0)} ms`;
    let failed = false;
    for (const [name, list] of Object.entries(times)) {
        list.sort((a, b) => a - b);
        const median = list[Math.floor(list.length / 2)];
        if (TARGETS[name] !== null && median >= TARGETS[name]) failed = true;
        console.log(
            `${name.padEnd(18)} median ${f(median)}, best ${f(list[0])}, worst ${f(list.at(-1))} ` +
                `(${list.length} runs${TARGETS[name] === null ? '' : `; target < ${TARGETS[name]} ms`})`,
        );
    }
    console.log('data: 50 recorded devices over a year; timeline 9 999 connections on 30 lanes; 200 findings');
    process.exit(failed ? 1 : 0);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
