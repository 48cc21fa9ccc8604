// @ts-check
// The page over the bridge when its program stops and is started again: an idle page
// notices at once and says so once (status bar and one sentence, no stale device
// count, no "Loading"), notices by itself a program started again on the same address,
// and takes the address it prints, pasted into the same tab, without a reload.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { answeredCommands, waitForAnswer } from './views-common.mjs';

/** A port that is free now, for a program to be started on again and again. */
function freePort() {
    return new Promise((resolvePort, rejectPort) => {
        const server = createServer();
        server.on('error', rejectPort);
        server.listen(0, '127.0.0.1', () => {
            const address = server.address();
            const port = typeof address === 'object' && address !== null ? address.port : 0;
            server.close(() => resolvePort(port));
        });
    });
}

/** Waits until `holds()` answers true, checking every few milliseconds, for at most a minute. */
async function until(holds) {
    const started = Date.now();
    while (!holds()) {
        if (Date.now() - started > 60000) throw new Error('the page never went idle');
        await new Promise((r) => setTimeout(r, 20));
    }
}

/** @param {string} text @param {string} part */
const count = (text, part) => text.split(part).length - 1;

/** @type {Array<{ name: string, realOnly?: boolean, run: (ctx: any) => Promise<void> }>} */
export const tests = [
    {
        name: 'connection: an idle page notices its program stopped, then a restart, and takes a pasted address (en)',
        realOnly: true,
        async run(ctx) {
            const port = await freePort();
            let program = await ctx.program({ language: 'en', args: String(port) });
            const s = await ctx.launch('en-GB', 'en');
            const { page } = s;
            // The page's requests to its program not yet answered or failed.
            const pending = new Set();
            page.on('request', (r) => {
                if (new URL(r.url()).pathname.startsWith('/ipc/')) pending.add(r);
            });
            page.on('requestfinished', (r) => pending.delete(r));
            page.on('requestfailed', (r) => pending.delete(r));
            const answered = answeredCommands(page);
            try {
                await page.goto(program.url);
                await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 60000 });
                await page.evaluate(() => {
                    /** @type {any} */ (window).__sameDocument = true;
                });
                // Idle: its last live channel subscribed and no request on its way (one
                // caught by the program's end is answered "shutting down", rightly so).
                await waitForAnswer({ answered }, 'subscribe_capture_status', 60000);
                await until(() => pending.size === 0);

                // Nobody touches the page while the program goes.
                await program.stop();
                await page.locator('[data-status="connection"]').waitFor({ timeout: 10000 });
                const footer = page.locator('footer');
                assert.match(await footer.innerText(), /No connection to Kalvera/);
                assert.doesNotMatch(await footer.innerText(), /connected/);
                const gone = 'Kalvera cannot be reached';
                assert.equal(count(await page.locator('body').innerText(), gone), 1);

                // The user acts: still the one sentence, and nothing says it is loading.
                await page.locator('[data-nav="devices"]').click();
                await page.keyboard.press('F5'); // the page's rescan
                const acted = await page.locator('body').innerText();
                assert.equal(count(acted, gone), 1, acted);
                assert.doesNotMatch(acted, /Loading/);

                // Started again on the same address: the page finds it by itself, and since
                // its launch token is another, says that the printed address must be opened.
                program = await ctx.program({ language: 'en', args: String(port) });
                await page.getByText('Kalvera was restarted').waitFor({ timeout: 15000 });
                assert.equal(count(await page.locator('body').innerText(), 'Kalvera was restarted'), 1);

                // The printed address pasted into the tab changes only the fragment.
                await page.evaluate((url) => {
                    location.href = url;
                }, program.url);
                await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 15000 });
                assert.equal(await page.evaluate(() => /** @type {any} */ (window).__sameDocument), true);
                assert.equal(await page.locator('[data-status="connection"]').count(), 0);
                assert.doesNotMatch(await page.locator('body').innerText(), /Kalvera was restarted|cannot be reached/);
                await page.screenshot({ path: `${ctx.out}/connection-taken-up.png` });
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
];
