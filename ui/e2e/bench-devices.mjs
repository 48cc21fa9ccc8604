// @ts-check
// Devices view benchmark over the program's bridge with 500 devices: first render of
// the view, the table's answer to a search once the debounce has passed, the longest
// frame while scrolling the whole table, and the detail pane drawing a 2 KB
// configuration in the Hex tab after the details have arrived. Ends with status 1
// when the worst run of a figure with a target is over it.
//
//   node e2e/bench-devices.mjs [--server "<command>"] [--runs N] [--out <folder>]
import { launch, parseArgs, startProgram } from './harness.mjs';
import { manyDevices, registryDocument } from './devices-fixture.mjs';

const TARGETS = { firstRender: 300, untilAsked: null, answer: null, renderAfterAnswer: 300, filter: 50, frame: 50, detail: 200 };
const DEBOUNCE_MS = 150;

/** Resolves on the frame after `test()` holds inside the page; answers that frame's time. */
const waitInPage = (page, test, arg) =>
    page.evaluate(
        ([source, a]) =>
            new Promise((resolve) => {
                const check = new Function('arg', `return (${source})(arg)`);
                const tick = () =>
                    check(a) ? requestAnimationFrame(() => resolve(performance.now())) : requestAnimationFrame(tick);
                tick();
            }),
        [test.toString(), arg],
    );

async function measureOnce(program) {
    const s = await launch({ fake: false, locale: 'en-GB', language: 'en' });
    try {
        const { page } = s;
        // note when each details answer arrives, inside the page
        await page.addInitScript(() => {
            const original = window.fetch;
            window.__answers = [];
            window.__rowAnswers = [];
            window.__rowAsked = [];
            window.fetch = async (input, init) => {
                if (String(input).includes('/ipc/get_device_rows')) window.__rowAsked.push(performance.now());
                const response = await original(input, init);
                const url = String(input);
                if (url.includes('/ipc/get_device_details') || url.includes('/ipc/get_device_rows')) {
                    const copy = response.clone();
                    await copy.arrayBuffer();
                    (url.includes('rows') ? window.__rowAnswers : window.__answers).push(performance.now());
                }
                return response;
            };
        });
        await page.goto(program.url);
        await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 20000 });
        await page.locator('main [data-view]').waitFor();

        // 1. first render: from the click on the sidebar entry to the painted table rows
        const start = await page.evaluate(() => {
            const link = /** @type {HTMLElement} */ (document.querySelector('[data-nav="devices"]'));
            const t = performance.now();
            link.click();
            return t;
        });
        const painted = await waitInPage(page, () => document.querySelectorAll('[data-row-id]').length > 0);
        const firstRender = painted - start;
        const rowsAnswered = await page.evaluate(() => window.__rowAnswers.at(-1));
        const rowsAsked = await page.evaluate(() => window.__rowAsked.at(-1));
        const renderAfterAnswer = painted - rowsAnswered;
        const untilAsked = rowsAsked - start;
        const answer = rowsAnswered - rowsAsked;

        // 2. filter: from the end of the debounce to the painted, filtered table
        const typed = await page.evaluate(() => {
            const input = document.querySelector('main input[type="search"]');
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            setter.call(input, 'vendor q');
            input.dispatchEvent(new Event('input', { bubbles: true }));
            return performance.now();
        });
        const filtered = await waitInPage(page, () =>
            [...document.querySelectorAll('[data-row-id]')].every((row) => row.textContent.includes('Vendor Q')),
        );
        const filter = filtered - typed - DEBOUNCE_MS;
        await page.evaluate(() => {
            const input = document.querySelector('main input[type="search"]');
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            setter.call(input, '');
            input.dispatchEvent(new Event('input', { bubbles: true }));
        });
        await page.locator('main p', { hasText: /^500 of \d+ devices/ }).waitFor();

        // 3. scrolling the whole table, 3 rows per frame, longest frame
        const frame = await page.evaluate(
            () =>
                new Promise((resolve) => {
                    const el = document.querySelector('[data-testid="device-table"]');
                    let last = performance.now();
                    let longest = 0;
                    const step = () => {
                        const now = performance.now();
                        longest = Math.max(longest, now - last);
                        last = now;
                        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return resolve(longest);
                        el.scrollTop += 108;
                        requestAnimationFrame(step);
                    };
                    requestAnimationFrame(() => {
                        last = performance.now();
                        requestAnimationFrame(step);
                    });
                }),
        );
        await page.evaluate(() => (document.querySelector('[data-testid="device-table"]').scrollTop = 0));

        // 4. detail pane: Hex tab on the configuration, then another device is opened
        await page.locator('[data-row-id]').nth(0).click();
        await page.locator('[data-tab="hex"]').click();
        await page.getByRole('button', { name: 'Configuration 0', exact: true }).click();
        await page.locator('[data-testid="hex-dump"]', { hasText: 'Configuration 0 · ' }).waitFor();
        const before = await page.evaluate(() => window.__answers.length);
        await page.locator('[data-row-id]').nth(1).click();
        const name = await page.locator('[data-row-id]').nth(1).locator('[role="gridcell"]').nth(1).innerText();
        const drawn = await waitInPage(
            page,
            (n) =>
                document.querySelector('[data-testid="detail-pane"] h2')?.textContent === n &&
                window.__answers.length > 0 &&
                document.querySelector('[data-testid="hex-dump"]')?.textContent.includes('2048 bytes') &&
                document.querySelectorAll('[data-hex-row]').length > 0,
            name,
        );
        const answered = await page.evaluate((n) => window.__answers[n], before);
        const detail = drawn - answered;
        return { firstRender, untilAsked, answer, renderAfterAnswer, filter, frame, detail, problems: s.problems };
    } finally {
        await s.close();
    }
}

async function main() {
    const args = parseArgs(process.argv.slice(2), { runs: '5', server: '../build/app/kalvera --serve' });
    const bus = registryDocument(manyDevices(500, { configSize: 2048 }));
    const program = await startProgram({ command: args.server, bus, language: 'en' });
    const runs = [];
    try {
        for (let i = 0; i < Number(args.runs); i++) runs.push(await measureOnce(program));
    } finally {
        await program.stop();
    }
    const f = (n) => `${n.toFixed(1)} ms`;
    for (const key of Object.keys(TARGETS)) {
        const values = runs.map((r) => r[key]).sort((a, b) => a - b);
        const median = values[Math.floor(values.length / 2)];
        const worst = values.at(-1);
        const label = {
            firstRender: 'devices view first render, from the click (answer of get_device_rows included)',
            untilAsked: '  of it: from the click until the view asks for the rows (view switch)',
            answer: '  of it: get_device_rows answer over the bridge (500 rows)',
            renderAfterAnswer: '  of it: drawing the table after the answer',
            filter: 'filter after the debounce',
            frame: 'longest frame while scrolling 500 rows',
            detail: 'detail pane with a 2 KB configuration in the Hex tab, after the answer',
        }[key];
        const over = TARGETS[key] !== null && worst >= TARGETS[key];
        if (over) process.exitCode = 1;
        const target = TARGETS[key] === null ? '' : `; target < ${TARGETS[key]} ms, ${over ? 'OVER' : 'within'}`;
        console.log(`${label}: median ${f(median)}, worst ${f(worst)} (${runs.length} runs${target})`);
    }
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
