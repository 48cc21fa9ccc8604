// @ts-check
// Page figures of the topology, overview and power history on a large bus: the real
// program on a fixture of 200 devices behind three tiers of hubs, in headless Chromium.
//
//   node e2e/bench-topology.mjs --server "../build/app/kalvera --serve" [--runs N] [--out <folder>]
//
// - topology: first layout (the layout run, and the click on the view to the drawn graph),
//   a category filter, a search and a selection (click to painted change, no new layout);
// - overview: the click on the view to its painted tiles;
// - power history: 30 days (a recorded answer fed to the page) from the answer to the drawn card.
// Ends with status 1 when a median misses its target.
import { launch, parseArgs, startProgram } from './harness.mjs';
import { go, recordedHistory } from './busViews.mjs';
import { largeBus } from './registry.mjs';

const TARGETS = { firstLayout: 1000, change: 50, overview: 200, history: 300 };

/**
 * Runs one user action in the page and answers the time from it to the start of the first
 * frame that paints its result (checked once per frame). The actions are written out here because the page's security policy
 * allows no code built from text.
 */
async function timed(page, kind) {
    return page.evaluate(
        (kind) =>
            new Promise((resolve, reject) => {
                const q = (sel) => document.querySelector(sel);
                const all = (sel) => [...document.querySelectorAll(sel)];
                const steps = {
                    topology: [
                        () => q('nav [data-nav="topology"]').click(),
                        // a large bus opens fitted whole: its ports and devices too small to read, sketched
                        () =>
                            performance.getEntriesByName('kalvera:topology-layout').length > 0 &&
                            Number(q('[data-testid="topology-canvas"]')?.dataset.drawn ?? 0) > 200 &&
                            (all('.react-flow__node-device').length > 0 || q('[data-testid="topology-sketch"] path') !== null),
                    ],
                    filter: [() => q('button[data-category="storage"]').click(), () => q('[data-dimmed="true"]') !== null],
                    search: [
                        () => {
                            const el = q('input[type="search"]');
                            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Device 17');
                            el.dispatchEvent(new Event('input', { bubbles: true }));
                        },
                        () =>
                            q('[data-dimmed="true"]') !== null &&
                            all('.react-flow__node-device').every(
                                (n) => n.textContent.includes('Device 17') || n.querySelector('[data-dimmed="true"]'),
                            ),
                    ],
                    selection: [
                        // a device in sight (zoomed in, only those are nodes)
                        () => all('.react-flow__node-device')[0].click(),
                        () => q('.react-flow__node-device [data-selected="true"]') !== null,
                    ],
                    overview: [
                        () => q('nav [data-nav="overview"]').click(),
                        () => q('[data-tile="recentEvents"]') !== null && q('[data-tile="powerDistribution"] li') !== null,
                    ],
                };
                const [act, done] = steps[kind];
                const started = performance.now();
                act();
                const check = () => {
                    // the first frame whose paint carries the result
                    if (done()) resolve(performance.now() - started);
                    else if (performance.now() - started > 15000) reject(new Error(`never done: ${kind}`));
                    else requestAnimationFrame(check);
                };
                requestAnimationFrame(check);
            }),
        kind,
    );
}

const layouts = (page) => page.evaluate(() => performance.getEntriesByName('kalvera:topology-layout').map((e) => e.duration));

async function main() {
    const args = parseArgs(process.argv.slice(2), { runs: '5' });
    if (args.server === null) throw new Error('--server is needed: the benchmark runs against the real program');
    const program = await startProgram({ command: args.server, bus: largeBus(200, { tiers: 3 }), language: 'de' });
    const figures = { layout: [], firstGraph: [], filter: [], search: [], selection: [], overview: [], history: [] };
    let drawnNodes = 0;
    try {
        for (let run = 0; run < Number(args.runs); run++) {
            const s = await launch({ fake: false, locale: 'de-DE', language: 'de' });
            try {
                const { page } = s;
                await page.route('**/ipc/power_history', async (route) => {
                    const { toMs } = JSON.parse(route.request().postData());
                    await route.fulfill({
                        status: 200,
                        contentType: 'application/json',
                        body: JSON.stringify(recordedHistory(toMs, 30)),
                    });
                });
                await page.goto(program.url, { waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
                await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor();
                // a user reaches for the topology after the page has settled
                await page.waitForTimeout(2500);

                // topology: first drawing of the whole bus
                figures.firstGraph.push(await timed(page, 'topology'));
                figures.layout.push((await layouts(page))[0]);
                drawnNodes = Number(await page.getByTestId('topology-canvas').getAttribute('data-drawn'));
                await page.waitForTimeout(300);
                // zoomed in until the devices are drawn as nodes, as a user reading them would
                for (let i = 0; i < 30 && (await page.locator('.react-flow__node-device').count()) === 0; i++) {
                    await page.locator('.react-flow__controls-zoomin').click();
                    await page.waitForTimeout(100);
                }
                await page.waitForTimeout(300);
                const runsBefore = (await layouts(page)).length;

                // a category chip, the search text and a selection: no new layout
                figures.filter.push(await timed(page, 'filter'));
                await page.locator('button[data-category="storage"]').click();
                await page.locator('[data-dimmed="true"]').first().waitFor({ state: 'detached' });
                figures.search.push(await timed(page, 'search'));
                await page.getByRole('searchbox').fill('');
                figures.selection.push(await timed(page, 'selection'));
                await page.waitForTimeout(300);
                const runsAfter = (await layouts(page)).length;
                if (runsAfter !== runsBefore) throw new Error(`filters or selection ran ${runsAfter - runsBefore} new layout(s)`);

                // overview: from the click to the painted tiles
                await go(page, 'devices');
                figures.overview.push(await timed(page, 'overview'));

                // power history: 30 days, from the answer to the drawn card
                await go(page, 'power');
                await page.getByRole('button', { name: '24 h' }).waitFor();
                await page.evaluate(() => performance.clearMeasures('kalvera:power-history-draw'));
                await page.getByRole('button', { name: '30 d' }).click();
                await page.waitForFunction(() => performance.getEntriesByName('kalvera:power-history-draw').length > 0);
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
                figures.history.push(
                    await page.evaluate(() => performance.getEntriesByName('kalvera:power-history-draw').at(-1).duration),
                );
                if (s.problems.length > 0) throw new Error(s.problems.join('\n'));
            } finally {
                await s.close();
            }
        }
    } finally {
        await program.stop();
    }
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const worst = (list) => Math.max(...list);
    const line = (name, list, target) => {
        const missed = median(list) >= target;
        if (missed) process.exitCode = 1;
        console.log(
            `${name.padEnd(42)} median ${median(list).toFixed(1).padStart(7)} ms, worst ${worst(list).toFixed(1).padStart(7)} ms  (target < ${target} ms${missed ? ', MISSED' : ''})`,
        );
    };
    console.log(`bus: 200 devices, three hub tiers; ${drawnNodes} nodes drawn; ${args.runs} runs`);
    line('topology: first layout (elkjs)', figures.layout, TARGETS.firstLayout);
    line('topology: click to drawn graph', figures.firstGraph, TARGETS.firstLayout);
    line('topology: category filter (no relayout)', figures.filter, TARGETS.change);
    line('topology: search text (no relayout)', figures.search, TARGETS.change);
    line('topology: selection (no relayout)', figures.selection, TARGETS.change);
    line('overview: click to painted tiles', figures.overview, TARGETS.overview);
    line('power history 30 d: answer to drawn card', figures.history, TARGETS.history);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
