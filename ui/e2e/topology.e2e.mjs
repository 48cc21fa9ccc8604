// @ts-check
// The topology as a user meets it on the real program: the graph, filters, collapsing,
// selection, the list form for the keyboard, the error state and the minimap.
import assert from 'node:assert/strict';
import { assertHostileAsText, go, open, reject, viewsBus } from './busViews.mjs';
import { device, largeBus } from './registry.mjs';

const drawn = (page) => page.locator('.react-flow__node').count();
const nodeWith = (page, text) => page.locator('.react-flow__node', { hasText: text });

async function settle(page) {
    await page.waitForFunction(
        () => {
            const n = document.querySelectorAll('.react-flow__node').length;
            const ok = n > 0 && n === window.__lastDrawn;
            window.__lastDrawn = n;
            return ok;
        },
        undefined,
        { polling: 200, timeout: 10000 },
    );
}

const layouts = (page) => page.evaluate(() => performance.getEntriesByName('kalvera:topology-layout').length);
const idle = (page) =>
    page.waitForFunction(() => document.querySelector('[data-testid="topology-canvas"]')?.getAttribute('aria-busy') === 'false');
/** The zoom of the graph as drawn: the scale of React Flow's viewport transform. */
const zoom = (page) =>
    page.evaluate(() => new DOMMatrixReadOnly(getComputedStyle(document.querySelector('.react-flow__viewport')).transform).a);

/** The drawn nodes (and the sketch's looks) that lie, even in part, outside the canvas. */
const outOfSight = (page) =>
    page.evaluate(() => {
        const canvas = document.querySelector('[data-testid="topology-canvas"]').getBoundingClientRect();
        return [...document.querySelectorAll('.react-flow__node, [data-testid="topology-sketch"] path')]
            .filter((n) => {
                const r = n.getBoundingClientRect();
                return r.left < canvas.left || r.top < canvas.top || r.right > canvas.right || r.bottom > canvas.bottom;
            })
            .map((n) => n.getAttribute('data-id') ?? n.getAttribute('data-look') ?? 'edges');
    });

/** The laid-out nodes the graph draws, as nodes or in the sketch. */
const laidOut = (page) => page.locator('[data-testid="topology-canvas"]').evaluate((c) => Number(c.dataset.drawn));
/** The boxes drawn in the sketch of a graph too small to read (0 without a sketch). */
const sketched = (page) =>
    page.evaluate(() => Number(document.querySelector('[data-testid="topology-sketch"]')?.getAttribute('data-boxes') ?? 0));

/** Clicks the middle of the first sketched device box (the boxes 220 wide), in screen pixels. */
async function clickSketchedDevice(page) {
    const point = await page.evaluate(() => {
        const d = document.querySelector('[data-testid="topology-sketch"] [data-look="device"]').getAttribute('d');
        const m = /M(-?[\d.]+),(-?[\d.]+)h220v(-?[\d.]+)/.exec(d);
        const viewport = document.querySelector('.react-flow__viewport');
        const t = new DOMMatrixReadOnly(getComputedStyle(viewport).transform);
        const origin = viewport.parentElement.getBoundingClientRect();
        const x = Number(m[1]) + 110;
        const y = Number(m[2]) + Number(m[3]) / 2;
        return { x: origin.left + t.e + x * t.a, y: origin.top + t.f + y * t.a };
    });
    await page.mouse.click(point.x, point.y);
}

export const tests = [
    {
        name: 'topology: graph, highlighting, collapsing, empty ports and selection (German, light)',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'de', theme: 'light' });
            try {
                const { page } = s;
                await go(page, 'topology');
                await page.getByText('Physische Konnektoren statt logischer Ports', { exact: false }).waitFor();
                await nodeWith(page, 'Ultra Fit').waitFor();
                await settle(page);
                // controller, root hub, 3 occupied connectors … ; the hostile name is plain text in its node
                await assertHostileAsText(page, '.react-flow__nodes');
                assert.equal(await nodeWith(page, '<b>x</b>&"\'').count(), 1);
                const before = await drawn(page);
                // the bus-powered hub's two 500 mA devices overbook it: the hub carries an outline with its tooltip
                const outlined = page.locator('.react-flow__node [data-budget]');
                await outlined.first().waitFor();
                assert.match(
                    await outlined.first().getAttribute('title'),
                    /^Budget zu \d+ % ausgelastet — gerechnet aus deklarierten Werten, keine Messung$/,
                );
                await s.shot('topology-de-light.png');

                // a category chip dims the other devices; a second click clears it
                const chip = page.locator('button[data-category="keyboard"]');
                await chip.click();
                assert.equal(await chip.getAttribute('aria-pressed'), 'true');
                await page.locator('[data-dimmed="true"]', { hasText: 'Ultra Fit' }).waitFor();
                assert.equal(await page.locator('[data-dimmed="true"]', { hasText: 'USB Keyboard' }).count(), 0);
                await chip.click();
                await page.locator('[data-dimmed="true"]').first().waitFor({ state: 'detached' });
                assert.equal(await drawn(page), before);

                // Ctrl+F focuses the search; capitals match any case; blanks dim nothing
                await page.keyboard.press('Control+f');
                assert.equal(
                    await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
                    'Geräte in der Topologie suchen',
                );
                await page.keyboard.type('ULTRA');
                await page.locator('[data-dimmed="true"]', { hasText: 'USB Keyboard' }).waitFor();
                assert.equal(await page.locator('[data-dimmed="true"]', { hasText: 'Ultra Fit' }).count(), 0);
                await page.getByRole('searchbox', { name: 'Geräte in der Topologie suchen' }).fill('   ');
                await page.locator('[data-dimmed="true"]').first().waitFor({ state: 'detached' });

                // empty ports come and go with the checkbox
                await page.getByLabel('Leere Ports zeigen').check();
                await page.waitForFunction((n) => document.querySelectorAll('.react-flow__node').length > n, before);
                await page.getByLabel('Leere Ports zeigen').uncheck();
                await page.waitForFunction((n) => document.querySelectorAll('.react-flow__node').length === n, before);

                // clicking a hub collapses its branch; clicking again expands it
                const rootHub = nodeWith(page, 'Root-Hub');
                await rootHub.click();
                await page.waitForFunction(() => document.querySelectorAll('.react-flow__node').length === 2);
                await rootHub.click();
                await page.waitForFunction((n) => document.querySelectorAll('.react-flow__node').length === n, before);
                // the expanded branch is laid out again: click once the graph stands still
                await idle(page);
                await settle(page);

                // clicking a device selects it (the app's selection opens the detail pane)
                await nodeWith(page, 'Ultra Fit').click();
                await page.waitForFunction(() =>
                    [...document.querySelectorAll('.react-flow__node [data-selected="true"]')].some((n) =>
                        n.textContent.includes('Ultra Fit'),
                    ),
                );
                assert.equal(await drawn(page), before);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'topology: the list form works by keyboard and names every node (English, dark)',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'en', theme: 'dark' });
            try {
                const { page } = s;
                await go(page, 'topology');
                await nodeWith(page, 'Ultra Fit').waitFor();
                await settle(page);
                await s.shot('topology-en-dark.png');
                const tree = page.getByRole('tree', { name: 'Topology of the USB tree' });
                // hidden until the focus enters it
                const list = page.locator('[data-testid="topology-list"]');
                assert.ok((await list.boundingBox()).width <= 1);
                await tree.getByRole('button').first().focus();
                assert.ok((await list.boundingBox()).width > 200);
                await page.getByRole('heading', { name: 'Topology as list' }).waitFor();
                await tree
                    .getByRole('treeitem')
                    .filter({ hasText: /^Hub, \d+ ports?, \d+ occupied$/ })
                    .first()
                    .waitFor();
                await tree.getByRole('treeitem').filter({ hasText: 'Ultra Fit, High-Speed' }).waitFor();
                await tree
                    .getByRole('treeitem')
                    .filter({ hasText: /^Port [\d.]+, occupied$/ })
                    .first()
                    .waitFor();
                await assertHostileAsText(page, '[data-testid="topology-list"]');
                await s.shot('topology-list-en-dark.png');

                // Enter on the root hub's item collapses the branch in list and graph
                const all = await tree.getByRole('treeitem').count();
                const root = tree.getByRole('treeitem').nth(1);
                assert.equal(await root.getAttribute('aria-level'), '2');
                await root.getByRole('button').focus();
                await page.keyboard.press('Enter');
                await page.waitForFunction((n) => document.querySelectorAll('[role="treeitem"]').length < n, all);
                assert.equal(await root.getAttribute('aria-expanded'), 'false');
                await page.waitForFunction(() => document.querySelectorAll('.react-flow__node').length === 2);
                await page.keyboard.press('Enter');
                await page.waitForFunction((n) => document.querySelectorAll('[role="treeitem"]').length === n, all);

                // selecting a device by keyboard marks its node
                await tree.getByRole('treeitem').filter({ hasText: 'Ultra Fit' }).getByRole('button').focus();
                await page.keyboard.press('Enter');
                await page.waitForFunction(() =>
                    [...document.querySelectorAll('.react-flow__node [data-selected="true"]')].some((n) =>
                        n.textContent.includes('Ultra Fit'),
                    ),
                );
                assert.equal(await page.locator('.react-flow__minimap').count(), 0);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'topology: without a first answer the error state offers a retry that draws the graph',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, {
                language: 'de',
                routes: { get_physical_topology: reject('Der Bus ist gerade nicht lesbar.') },
            });
            try {
                const { page } = s;
                await go(page, 'topology');
                await page.getByText('Topologie konnte nicht gelesen werden').waitFor();
                await page.getByText('Der Bus ist gerade nicht lesbar.').waitFor();
                await page.getByText('Controller, Hubs und physische Konnektoren').waitFor();
                await page.unroute('**/ipc/get_physical_topology');
                await page.getByRole('button', { name: 'Erneut versuchen' }).click();
                await nodeWith(page, 'Ultra Fit').waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'topology: where no layout worker starts, the same engine lays the graph out in the page',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, {
                language: 'en',
                // every worker fails as one whose script cannot be run does
                init: () => {
                    class Failing extends EventTarget {
                        constructor() {
                            super();
                            window.__workersTried = (window.__workersTried ?? 0) + 1;
                            setTimeout(() => this.dispatchEvent(new Event('error', { cancelable: true })));
                        }
                        postMessage() {}
                        terminate() {}
                    }
                    window.Worker = /** @type {any} */ (Failing);
                },
            });
            try {
                const { page } = s;
                await go(page, 'topology');
                await nodeWith(page, 'Ultra Fit').waitFor();
                await settle(page);
                assert.ok((await page.evaluate(() => window.__workersTried ?? 0)) >= 1);
                assert.ok((await layouts(page)) >= 1);
                // the page ran the worker's own script (the one copy of the engine) and gave back
                // the names it lent it
                const scripts = await page.evaluate(() =>
                    performance
                        .getEntriesByType('resource')
                        .map((e) => new URL(e.name).pathname)
                        .filter((path) => path.startsWith('/assets/elk')),
                );
                assert.equal(scripts.length, 1, scripts.join(', '));
                assert.match(scripts[0], /^\/assets\/elk-worker\.min-[\w-]+\.js$/);
                assert.deepEqual(await page.evaluate(() => ['module', 'exports'].filter((name) => name in globalThis)), []);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'topology: a large bus draws the minimap',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'en', bus: largeBus(40) });
            try {
                const { page } = s;
                await go(page, 'topology');
                await page.locator('.react-flow__minimap').waitFor({ timeout: 10000 });
                assert.ok((await laidOut(page)) > 30);
                // fitted whole, the boxes too small to read drawn plain: the hubs and controllers as
                // plain nodes, the ports and devices in the sketch; zoomed in, part of it leaves the
                // canvas, every node with its text, and Fit View brings all of it back
                await idle(page);
                assert.deepEqual(await outOfSight(page), []);
                const nodes = await drawn(page);
                assert.equal(await page.locator('.react-flow__node [data-plain]').count(), nodes, `zoom ${await zoom(page)}`);
                assert.ok((await sketched(page)) > 30);
                assert.equal((await sketched(page)) + nodes, await laidOut(page));
                for (let i = 0; i < 6; i++) await page.locator('.react-flow__controls-zoomin').click();
                await page.waitForFunction(
                    () =>
                        document.querySelector('.react-flow__node [data-plain]') === null &&
                        document.querySelector('[data-testid="topology-sketch"]') === null,
                );
                assert.notDeepEqual(await outOfSight(page), []);
                await page.locator('.react-flow__controls-fitview').click();
                await page.waitForFunction(() => document.querySelector('.react-flow__node [data-plain]') !== null);
                assert.ok((await sketched(page)) > 30);
                assert.deepEqual(await outOfSight(page), []);
                // a device too small for a node of its own is still selected by a click on its box
                await clickSketchedDevice(page);
                await page.locator('[data-testid="topology-sketch"] [data-look="selected"]').waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'topology: a revisit draws the kept layout, a rescan without change keeps it, a hot-plug lays out again',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'en' });
            try {
                const { page } = s;
                await go(page, 'topology');
                await nodeWith(page, 'Ultra Fit').waitFor();
                await idle(page);
                const first = await layouts(page);
                assert.ok(first >= 1);
                const before = await drawn(page);
                // the graph is fitted: every node in sight, and a small bus at a zoom at which its text is drawn
                assert.deepEqual(await outOfSight(page), []);
                assert.equal(await page.locator('.react-flow__node [data-plain]').count(), 0, `zoom ${await zoom(page)}`);

                // leaving and coming back: the same graph, no new layout
                await go(page, 'devices');
                await go(page, 'topology');
                await nodeWith(page, 'Ultra Fit').waitFor();
                assert.equal(await drawn(page), before);
                assert.equal(await layouts(page), first);

                // a rescan reads the topology anew; its shape is unchanged, so it is not laid out again
                const reread = page.waitForResponse((r) => r.url().endsWith('/ipc/get_physical_topology'));
                await page.keyboard.press('Control+r');
                await reread;
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
                await idle(page);
                assert.equal(await layouts(page), first);

                // a device plugged into the free root port changes the graph: one new layout draws it
                s.program.setBus(viewsBus({ extra: device({ vendor: 'Acme', product: 'Hot Stick', serial: 'HOT0001' }) }));
                await nodeWith(page, 'Hot Stick').waitFor({ timeout: 15000 });
                await idle(page);
                assert.equal(await layouts(page), first + 1);
                assert.equal(await drawn(page), before + 2);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
];
