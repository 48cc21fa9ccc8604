// @ts-check
// The topology of a machine with 500 devices as its user meets it on the real program: the
// first picture, the sketch's colours and names in both themes, the minimap's zoom limits,
// a selected device kept in sight when the detail pane opens, and one layout per visit.
import assert from 'node:assert/strict';
import { go, open } from './busViews.mjs';
import { machineBus } from './registry.mjs';

/** The canvas's viewport as the graph component sets it on its element: x, y and zoom. */
const viewport = async (page) => {
    const t = await page.evaluate(
        () =>
            new Promise((resolve) =>
                requestAnimationFrame(() => {
                    const m = new DOMMatrixReadOnly(
                        /** @type {HTMLElement} */ (document.querySelector('.react-flow__viewport')).style.transform,
                    );
                    resolve({ x: m.e, y: m.f, zoom: m.a });
                }),
            ),
    );
    return { x: round(t.x), y: round(t.y), zoom: round(t.zoom) };
};

/** Rounded to what a pixel or a zoom step can tell (the transform is read back in single precision). */
const round = (n) => Math.round(n * 1e4) / 1e4;

/** Waits until the canvas is drawn at `zoom`. */
const zoomIs = (page, zoom) =>
    page.waitForFunction((zoom) => {
        const v = /** @type {HTMLElement | null} */ (document.querySelector('.react-flow__viewport'));
        return v !== null && Math.abs(new DOMMatrixReadOnly(v.style.transform).a - zoom) < 1e-4;
    }, zoom);

const idle = (page) =>
    page.waitForFunction(() => document.querySelector('[data-testid="topology-canvas"]')?.getAttribute('aria-busy') === 'false');

/**
 * Watches every frame from now on and keeps the viewport of the first one in which the graph
 * shows (a node or the sketch in the document), read as that frame is drawn.
 */
const watchFirstFrame = (page) =>
    page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__firstGraphFrame = null;
        const look = () => {
            const shown = document.querySelector('.react-flow__node, [data-testid="topology-sketch"]');
            const v = /** @type {HTMLElement | null} */ (document.querySelector('.react-flow__viewport'));
            if (shown && v) {
                const t = new DOMMatrixReadOnly(v.style.transform);
                const round = (n) => Math.round(n * 1e4) / 1e4;
                w.__firstGraphFrame = { x: round(t.e), y: round(t.f), zoom: round(t.a) };
            } else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
    });

/**
 * The contrast against the canvas's surface of everything the sketch draws and of the plain
 * controller and hub boxes, by what is drawn; and whether the graph's own background is the
 * surface. Colours are resolved by the browser (a 1 × 1 canvas), so mixes and variables count
 * as drawn.
 */
const sketchContrast = (page) =>
    page.evaluate(() => {
        const paint = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
        const rgbOf = (css) => {
            paint.clearRect(0, 0, 1, 1);
            paint.fillStyle = '#000';
            paint.fillStyle = css;
            paint.fillRect(0, 0, 1, 1);
            const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
            return { r, g, b, a };
        };
        const lum = ({ r, g, b }) => {
            const [x, y, z] = [r, g, b].map((v) => {
                const s = v / 255;
                return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
            });
            return 0.2126 * x + 0.7152 * y + 0.0722 * z;
        };
        const ratio = (a, b) => {
            const [hi, lo] = [lum(a), lum(b)].sort((p, q) => q - p);
            return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
        };
        const surface = rgbOf(getComputedStyle(document.documentElement).getPropertyValue('--color-surface').trim());
        const graph = getComputedStyle(/** @type {Element} */ (document.querySelector('.react-flow'))).backgroundColor;
        const same = (a, b) => a.r === b.r && a.g === b.g && a.b === b.b && a.a === b.a;
        const out = {};
        for (const path of document.querySelectorAll('[data-testid="topology-sketch"] path')) {
            const style = getComputedStyle(path);
            const drawn = style.fill !== 'none' ? style.fill : style.stroke;
            out[path.getAttribute('data-look')] = ratio(rgbOf(drawn), surface);
        }
        for (const kind of ['controller', 'hub']) {
            const box = document.querySelector(`.react-flow__node-${kind} [data-plain]`);
            if (box) out[kind] = ratio(rgbOf(getComputedStyle(box).backgroundColor), surface);
        }
        return { contrast: out, backgroundIsSurface: same(rgbOf(graph), surface) };
    });

/** The canvas's rectangle and the screen rectangles of the sketched boxes of one look, in view or not. */
const boxesOf = (page, look) =>
    page.evaluate((look) => {
        const d = document.querySelector(`[data-testid="topology-sketch"] [data-look="${look}"]`)?.getAttribute('d') ?? '';
        const v = /** @type {HTMLElement} */ (document.querySelector('.react-flow__viewport'));
        const t = new DOMMatrixReadOnly(v.style.transform);
        const origin = /** @type {HTMLElement} */ (v.parentElement).getBoundingClientRect();
        const canvas = /** @type {HTMLElement} */ (
            document.querySelector('[data-testid="topology-canvas"]')
        ).getBoundingClientRect();
        const boxes = [...d.matchAll(/M(-?[\d.]+),(-?[\d.]+)h(-?[\d.]+)v(-?[\d.]+)/g)].map((m) => {
            const [x, y, w, h] = m.slice(1).map(Number);
            const left = origin.left + t.e + x * t.a;
            const top = origin.top + t.f + y * t.a;
            return { left, top, right: left + w * t.a, bottom: top + h * t.a };
        });
        return { canvas: { left: canvas.left, top: canvas.top, right: canvas.right, bottom: canvas.bottom }, boxes };
    }, look);

const inside = (box, canvas) =>
    box.left >= canvas.left && box.top >= canvas.top && box.right <= canvas.right && box.bottom <= canvas.bottom;

export const tests = [
    {
        name: 'topology of 500 devices: a first picture that reads, in the theme’s colours, with names',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'en', theme: 'dark', bus: machineBus(500) });
            try {
                const { page } = s;
                await watchFirstFrame(page);
                await go(page, 'topology');
                await page.locator('[data-testid="topology-sketch"]').waitFor({ timeout: 30000 });
                await idle(page);
                // The graph is far too large to be seen whole at the smallest zoom: it is shown
                // at that zoom, on its controllers, and the minimap holds the whole.
                const shown = await viewport(page);
                assert.equal(shown.zoom, 0.1);
                assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).__firstGraphFrame), shown);
                const canvas = await page.getByTestId('topology-canvas').boundingBox();
                const controllers = page.locator('.react-flow__node-controller');
                assert.equal(await controllers.count(), 3);
                for (const box of await Promise.all((await controllers.all()).map((c) => c.boundingBox())))
                    assert.ok(
                        box.x >= canvas.x &&
                            box.x + box.width <= canvas.x + canvas.width &&
                            box.y >= canvas.y &&
                            box.y + box.height <= canvas.y + canvas.height,
                        `a controller out of sight: ${JSON.stringify(box)} in ${JSON.stringify(canvas)}`,
                    );
                await page.locator('.react-flow__minimap').waitFor();

                // every controller and root hub in sight named, hubs too, in the page's language
                const labels = page.getByTestId('topology-sketch-labels');
                assert.equal(
                    await labels
                        .locator('[data-label-for]')
                        .filter({ hasText: /^Root-Hub · \d+ devices$/ })
                        .count(),
                    3,
                );
                assert.ok(
                    (await labels
                        .locator('[data-label-for]')
                        .filter({ hasText: /^Hub · \d+ devices?$/ })
                        .count()) >= 3,
                );
                const controllerNames = await page.evaluate(() =>
                    [...document.querySelectorAll('[data-testid="topology-sketch-labels"] [data-label-for]')]
                        .filter((l) =>
                            document.querySelector(`.react-flow__node-controller[data-id="${l.getAttribute('data-label-for')}"]`),
                        )
                        .map((l) => l.textContent),
                );
                assert.equal(controllerNames.length, 3, controllerNames.join(' | '));
                await s.shot('topology-machine-dark.png');

                for (const theme of ['dark', 'light']) {
                    if (theme === 'light') {
                        await page.getByRole('button', { name: 'Light theme' }).click();
                        await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
                        await s.shot('topology-machine-light.png');
                    }
                    const { contrast, backgroundIsSurface } = await sketchContrast(page);
                    assert.ok(backgroundIsSurface, `${theme}: the graph's background is not the theme's surface`);
                    for (const part of ['edges', 'device', 'port', 'controller', 'hub'])
                        assert.ok(part in contrast, `${theme}: no ${part} drawn: ${JSON.stringify(contrast)}`);
                    for (const [part, ratio] of Object.entries(contrast))
                        assert.ok(ratio >= 3, `${theme}: ${part} at ${ratio}:1 against the surface`);
                }
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'topology of 500 devices: the minimap zooms within the canvas’s limits; a selected device stays in sight as the pane opens',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'de', theme: 'light', bus: machineBus(500) });
            try {
                const { page } = s;
                await go(page, 'topology');
                await page.locator('[data-testid="topology-sketch"]').waitFor({ timeout: 30000 });
                await idle(page);
                const canvas = await page.getByTestId('topology-canvas').boundingBox();
                const minimap = await page.locator('.react-flow__minimap svg').boundingBox();
                const wheelOut = async (x, y) => {
                    await page.mouse.move(x, y);
                    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, 400);
                };
                // as far out as the canvas's wheel goes, and as far as the minimap's
                await page.locator('.react-flow__controls-zoomin').click();
                await wheelOut(canvas.x + canvas.width / 3, canvas.y + canvas.height / 2);
                const canvasFloor = (await viewport(page)).zoom;
                assert.equal(canvasFloor, 0.1);
                await page.locator('.react-flow__controls-zoomin').click();
                await page.locator('.react-flow__controls-zoomin').click();
                await wheelOut(minimap.x + minimap.width / 2, minimap.y + minimap.height / 2);
                assert.equal((await viewport(page)).zoom, canvasFloor);

                // Fit View brings back the first picture; a device near the canvas's right edge
                // is clicked in the sketch; the pane that opens narrows the canvas by its width
                await page.locator('.react-flow__controls-fitview').click();
                await zoomIs(page, 0.1);
                const { canvas: before, boxes } = await boxesOf(page, 'device');
                const target = boxes
                    .filter((b) => inside(b, before) && b.top > before.top + 40 && b.bottom < before.bottom - 40)
                    .sort((a, b) => b.right - a.right)[0];
                assert.ok(
                    target && target.right > before.right - 460,
                    `no device near the right edge: ${JSON.stringify(target)}`,
                );
                await page.mouse.click((target.left + target.right) / 2, (target.top + target.bottom) / 2);
                await page.getByRole('complementary', { name: 'Gerätedetails' }).waitFor();
                await page.locator('[data-testid="topology-sketch"] [data-look="selected"]').waitFor();
                await page.waitForFunction(
                    () => document.querySelector('[data-testid="topology-canvas"]').getBoundingClientRect().width < 900,
                );
                await page.waitForFunction(
                    () => {
                        const d =
                            document.querySelector('[data-testid="topology-sketch"] [data-look="selected"]')?.getAttribute('d') ??
                            '';
                        const m = /M(-?[\d.]+),(-?[\d.]+)h(-?[\d.]+)v(-?[\d.]+)/.exec(d);
                        if (!m) return false;
                        const v = /** @type {HTMLElement} */ (document.querySelector('.react-flow__viewport'));
                        const t = new DOMMatrixReadOnly(v.style.transform);
                        const origin = /** @type {HTMLElement} */ (v.parentElement).getBoundingClientRect();
                        const c = document.querySelector('[data-testid="topology-canvas"]').getBoundingClientRect();
                        const [x, y, w, h] = m.slice(1).map(Number);
                        const left = origin.left + t.e + x * t.a;
                        const top = origin.top + t.f + y * t.a;
                        return left >= c.left && left + w * t.a <= c.right && top >= c.top && top + h * t.a <= c.bottom;
                    },
                    undefined,
                    { timeout: 5000 },
                );
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
];
