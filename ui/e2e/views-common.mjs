// @ts-check
// What the traffic and events end-to-end tests share: opening the page on a program
// with the channel tap installed, switching the theme, and building telemetry frames.
import assert from 'node:assert/strict';
import { installChannelTap } from './channel-tap.js';

/** Opens the page on `server` with the channel tap; waits for the shell to show the bus. */
export async function openPage(ctx, { language, server = ctx.server }) {
    const session = await ctx.launch(language === 'de' ? 'de-DE' : 'en-GB', language);
    await session.page.addInitScript(installChannelTap);
    const ipcCalls = [];
    session.page.on('request', (r) => {
        const path = new URL(r.url()).pathname;
        if (path.startsWith('/ipc/')) ipcCalls.push({ cmd: path.slice(5), body: r.postData() });
    });
    const answered = answeredCommands(session.page);
    await session.page.goto(server.url, { waitUntil: 'commit' });
    await session.page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
    await session.page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor();
    return { ...session, ipcCalls, answered };
}

/** The commands the program has answered on this page so far, kept up to date (for `waitForAnswer`). */
export function answeredCommands(page) {
    const answered = new Set();
    page.on('response', (r) => {
        const path = new URL(r.url()).pathname;
        if (path.startsWith('/ipc/')) answered.add(path.slice(5));
    });
    return answered;
}

/**
 * Waits until the program has answered `cmd` (a channel's subscription, say: a
 * hot-plug written before it would reach the page on no channel).
 */
export async function waitForAnswer(session, cmd, timeout = 10000) {
    const started = Date.now();
    while (!session.answered.has(cmd)) {
        if (Date.now() - started > timeout) throw new Error(`${cmd} was not answered`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

/** Puts the page in the given theme through the header's switch. */
export async function useTheme(page, theme) {
    for (let i = 0; i < 2; i++) {
        if ((await page.evaluate(() => document.documentElement.dataset.theme)) === theme) return;
        await page.getByRole('button', { name: /^(Light theme|Helles Design|Dark theme|Dunkles Design)$/ }).click();
    }
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
}

/** Presses the platform's view shortcut (⌘ on this edition, Ctrl accepted too). */
export const pressMod = (page, key) => page.keyboard.press(`Control+${key}`);

export function metric(deviceId, second, rx, tx, over = {}) {
    return {
        deviceId,
        windowStartMs: second * 1000,
        rxBytes: rx,
        txBytes: tx,
        utilizationPct: { value: 12.5, quality: 'derived', source: 'computed', note: 'utilization_vs_nominal_link_rate' },
        quality: 'measured',
        source: 'io_block_storage_statistics',
        activity: 'active',
        tier: 'proxy',
        nominal: false,
        ...over,
    };
}

export const frame = (seq, traffic) => ({ seq, sentAtMs: Date.now(), traffic, power: [], tierActive: 'proxy' });

/** Sends a message into the page's channel of `command`; fails when the page holds none. */
export async function push(page, command, message) {
    const ok = await page.evaluate(([c, m]) => window.__kalveraTap.push(c, m), [command, message]);
    assert.ok(ok, `no ${command} channel to push into`);
}

/** Answers a command with a rejection sentence (the bridge's 422) until `unroute`. */
export async function rejectCommand(page, command, sentence, delayMs = 0) {
    const pattern = `**/ipc/${command}`;
    await page.route(pattern, async (route) => {
        if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
        await route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(sentence) });
    });
    return () => page.unroute(pattern);
}

/** Answers a command with the given JSON result until `unroute`. */
export async function answerCommand(page, command, result) {
    const pattern = `**/ipc/${command}`;
    await page.route(pattern, (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(result) }),
    );
    return () => page.unroute(pattern);
}
