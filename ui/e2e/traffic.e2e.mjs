// @ts-check
// The Traffic view against the real program on the fixture bus: the tiers panel, the
// devices table, the live chart fed by telemetry frames (the program's own, plus
// frames put into the page's telemetry channel), the history mode, error states,
// shortcuts and the screenshots.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { HOSTILE_TEXT } from './registry.mjs';
import { answerCommand, frame, metric, openPage, pressMod, push, rejectCommand, useTheme } from './views-common.mjs';

// Ends as soon as the check holds; the bound only matters on a loaded machine.
async function until(check, what, timeout = 30000) {
    const end = Date.now() + timeout;
    for (;;) {
        if (await check()) return;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

const TEXTS = {
    de: {
        label: 'Datenverkehr',
        description: 'Datendurchsatz je Gerät — aus den Quellen, die das Betriebssystem hergibt',
        badges: ['Stufe C · Mitschnitt', 'Stufe B · Trace-Sitzung', 'Stufe A · Systemzähler · aktiv'],
        running: /^Es läuft die Stufe A: .* führt macOS keine Zähler — dort steht „—" statt einer Null\.$/,
        lineC: 'Stufe C · Mitschnitt — Unter macOS nicht verfügbar. Vollständiger Paketmitschnitt zur Analyse in Wireshark.',
        noSecond: 'Noch keine abgeschlossene Sekunde.',
        columns: ['Gerät', 'Quelle', 'Empfangen', 'Gesendet', 'Auslastung', 'Σ Sitzung'],
        history: 'Verlauf',
        empty: 'Für diesen Zeitraum liegen keine Messwerte vor.',
        all: 'alle zusammen',
        errorTitle: 'Daten zum Datenverkehr nicht lesbar',
        historyError: 'Verlauf nicht lesbar',
        reading: 'Lese Verlauf …',
        estimated: 'Datenqualität: Geschätzt',
        rate: '64,0 kB/s',
    },
    en: {
        label: 'Traffic',
        description: 'Data throughput per device — from the sources the operating system provides',
        badges: ['Tier C · capture', 'Tier B · trace session', 'Tier A · system counters · active'],
        running: /^Tier A is running: .* macOS keeps no counters for all other classes — they show "—" instead of a zero\.$/,
        lineC: 'Tier C · capture — Not available on macOS. Full packet capture for analysis in Wireshark.',
        noSecond: 'No completed second yet.',
        columns: ['Device', 'Source', 'Received', 'Sent', 'Utilization', 'Σ Session'],
        history: 'History',
        empty: 'There are no measurements for this range.',
        all: 'all combined',
        errorTitle: 'Traffic data cannot be read',
        historyError: 'History cannot be read',
        reading: 'Reading history …',
        estimated: 'Data quality: Estimated',
        rate: '64.0 kB/s',
    },
};

const view = (page) => page.locator('main [data-view="traffic"]');

/** Feeds `n` one-second frames ending at the current second for the given devices. */
async function feed(page, deviceIds, n, { seq = 1000, bytes = 32_000 } = {}) {
    const now = Math.floor(Date.now() / 1000);
    for (let i = 0; i < n; i++) {
        const second = now - n + 1 + i;
        await push(
            page,
            'subscribe_telemetry',
            frame(
                seq + i,
                deviceIds.map((id) => metric(id, second, bytes, bytes / 4)),
            ),
        );
    }
}

function mainPath(language, theme) {
    return {
        name: `traffic view (${language}, ${theme}): tiers, devices, live chart, history mode, selection`,
        realOnly: true,
        async run(ctx) {
            const own = ctx.fake ? null : await ctx.program({ language });
            const server = own ?? ctx.server;
            const t = TEXTS[language];
            const s = await openPage(ctx, { language, server });
            try {
                const { page } = s;
                await useTheme(page, theme);
                await pressMod(page, '5');
                await view(page).waitFor();
                assert.equal(await view(page).locator('h2').first().innerText(), t.label);
                await view(page).getByText(t.description).waitFor();

                // tiers: the channel is confirmed, so the tier A sentence stands
                const tiers = view(page).locator('[data-panel="capture-tiers"]');
                await tiers.locator('[data-capture-sentence]', { hasText: t.running }).waitFor();
                // the tier is reported active once the poll runs, by the next 5-second load at the latest
                await tiers.locator('[data-tier="proxy"][data-tone="active"]').waitFor({ timeout: 8000 });
                assert.deepEqual(await tiers.locator('[data-tier]').allInnerTexts(), t.badges);
                assert.equal(await tiers.locator('[data-tier="proxy"]').getAttribute('data-tone'), 'active');
                assert.equal(await tiers.locator('[data-tier-line="pcap"]').innerText(), t.lineC);
                assert.equal(await tiers.locator('[data-tier-line]').count(), 2);

                // devices: one row per device of the bus, names as text
                const overview = (await server.ipc('get_traffic_overview')).body;
                const ids = overview.rows.map((r) => r.deviceId);
                const table = view(page).locator('[data-table="traffic-devices"]');
                await table.waitFor();
                assert.deepEqual(await table.locator('[role="columnheader"]').allInnerTexts(), t.columns);
                assert.equal(await table.locator('[data-device]').count(), ids.length);
                const names = await table.locator('[data-device] [role="cell"]:first-child').allTextContents();
                assert.ok(names.includes(HOSTILE_TEXT), `hostile name shown as text: ${JSON.stringify(names)}`);
                assert.equal(await page.locator('main b').count(), 0);

                // live chart: empty until a second is complete, then drawn from the frames
                if ((await view(page).locator('[data-chart="live"]').count()) === 0) {
                    await view(page).getByText(t.noSecond).waitFor();
                }
                const hostileId = overview.rows[names.indexOf(HOSTILE_TEXT)].deviceId;
                await feed(page, [hostileId, ids[0]], 20);
                await view(page).locator('[data-chart="live"] canvas').waitFor();
                const legend = view(page).locator('ul[aria-label]').first();
                await legend.getByText(t.rate).waitFor(); // 32 kB received from each of two devices
                await page.screenshot({ path: join(ctx.out, `traffic-${language}-${theme}.png`), fullPage: true });

                // a frame spanning three seconds becomes three estimated points
                const next = Math.floor(Date.now() / 1000) + 1;
                await push(
                    page,
                    'subscribe_telemetry',
                    frame(
                        5000,
                        [0, 1, 2].map((i) => metric(hostileId, next + i, 1000, 0, { quality: 'estimated' })),
                    ),
                );
                await legend.getByRole('img', { name: t.estimated }).waitFor();

                // the 5-minute window and back
                await view(page).getByRole('button', { name: '5 min' }).click();
                assert.equal(await view(page).getByRole('button', { name: '5 min' }).getAttribute('aria-pressed'), 'true');

                // a row and a talker select their device: the detail column opens on it
                await table.locator(`[data-device="${hostileId}"]`).click();
                assert.equal(await page.locator('aside h2').first().textContent(), HOSTILE_TEXT);

                // reset totals answers without an error
                const resetAnswered = page.waitForResponse((r) => new URL(r.url()).pathname === '/ipc/traffic_reset_totals');
                await view(page)
                    .getByRole('button', { name: language === 'de' ? 'Summen zurücksetzen' : 'Reset totals' })
                    .click();
                assert.equal((await resetAnswered).status(), 200);
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
                assert.equal(await view(page).getByText(t.errorTitle).count(), 0);

                // history mode: the program recorded nothing for the fixture bus yet
                await view(page).getByRole('button', { name: t.history, exact: true }).click();
                const panel = view(page).locator('[data-panel="traffic-history"]');
                await panel.getByText(t.empty).waitFor();
                assert.equal(await panel.locator('select option').first().innerText(), t.all);
                assert.equal(await panel.getByRole('button', { name: '24 h' }).getAttribute('aria-pressed'), 'true');
                await panel.getByRole('button', { name: '1 h' }).click();
                await panel.locator('[data-history-summary]', { hasText: language === 'de' ? 'Sekunden' : 'Seconds' }).waitFor();
                await tiers.waitFor(); // the tiers panel stays in the history mode

                // A recorded week, answered in place of the fresh database: hourly buckets with a
                // gap, one peak only an upper bound. The chart, its gap and the key figures.
                const hour = 3_600_000;
                const end = Math.floor(Date.now() / hour) * hour;
                const points = [];
                for (let i = 0; i < 48; i++) {
                    if (i >= 20 && i < 26) continue;
                    points.push({
                        tsMs: end - (48 - i) * hour,
                        rxBytes: 2e8 + i * 1e7,
                        txBytes: 5e7,
                        maxRxBps: i === 30 ? 9e6 : 2e6,
                        maxTxBps: 4e5,
                        peakUpperBound: i === 30,
                        sampleCount: 1800,
                        quality: 'measured',
                        source: 'io_block_storage_statistics',
                    });
                }
                const unrouteHistory = await answerCommand(page, 'traffic_history', {
                    resolution: 'hour',
                    widthMs: hour,
                    truncated: false,
                    points,
                });
                const unrouteDevices = await answerCommand(page, 'traffic_history_devices', [
                    { deviceId: hostileId, totalBytes: 1e10 },
                ]);
                await panel.getByRole('button', { name: '7 d' }).click();
                const chart = panel.locator('[data-chart="history"]');
                await chart.locator('svg').first().waitFor();
                assert.equal(
                    await chart.getAttribute('aria-label'),
                    language === 'de' ? 'Verlauf des Durchsatzes' : 'Throughput history',
                );
                const figures = view(page).locator(`section[aria-label="${language === 'de' ? 'Kennzahlen' : 'Key figures'}"]`);
                await figures.getByText(language === 'de' ? 'höchstens 9,0 MB/s' : 'at most 9.0 MB/s').waitFor();
                assert.match(
                    await panel.locator('[data-history-summary]').innerText(),
                    language === 'de'
                        ? /^Auflösung: Stunden · 42 Messpunkte · 13 % des Zeitraums gemessen$/
                        : /^Resolution: Hours · 42 data points · 13 % of the range measured$/,
                );
                assert.deepEqual(await panel.locator('select option').allTextContents(), [t.all, HOSTILE_TEXT]);
                await panel.locator('select').selectOption(hostileId);
                await chart.locator('svg').first().waitFor();
                await page.mouse.move(0, 0);
                await page.screenshot({ path: join(ctx.out, `traffic-history-${language}-${theme}.png`), fullPage: true });

                await unrouteHistory();
                await unrouteDevices();

                // leaving the view gives the channel up
                await pressMod(page, '1');
                await page.locator('main [data-view="overview"]').waitFor();
                for (const end = Date.now() + 10000; !s.ipcCalls.some((c) => c.cmd === 'unsubscribe_telemetry');) {
                    assert.ok(Date.now() < end, 'unsubscribe_telemetry sent');
                    await page.waitForTimeout(50);
                }
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await own?.stop();
            }
        },
    };
}

export const tests = [
    mainPath('de', 'light'),
    mainPath('en', 'dark'),
    {
        name: 'traffic view: error notices of a rejected overview and history, the loading line, recovery',
        realOnly: true,
        async run(ctx) {
            const s = await openPage(ctx, { language: 'de' });
            try {
                const { page } = s;
                const unroute = await rejectCommand(page, 'get_traffic_overview', 'Die Verkehrsdaten sind gerade nicht lesbar.');
                await pressMod(page, '5');
                const notice = view(page).getByRole('alert').filter({ hasText: TEXTS.de.errorTitle });
                await notice.getByText('Die Verkehrsdaten sind gerade nicht lesbar.').waitFor();
                await unroute();
                await notice.waitFor({ state: 'detached', timeout: 8000 }); // the next 5-second load clears it

                const unrouteHistory = await rejectCommand(page, 'traffic_history', 'Der Zeitraum ist leer.', 800);
                await view(page).getByRole('button', { name: 'Verlauf', exact: true }).click();
                await view(page).getByText(TEXTS.de.reading).waitFor();
                const historyNotice = view(page).getByRole('alert').filter({ hasText: TEXTS.de.historyError });
                await historyNotice.getByText('Der Zeitraum ist leer.').waitFor();
                await unrouteHistory();
                await view(page).getByRole('button', { name: '7 d' }).click();
                await historyNotice.waitFor({ state: 'detached' });
                await view(page).getByText(TEXTS.de.empty).waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'traffic view: leaving the view closes the telemetry stream, so no late frame reaches the chart',
        realOnly: true,
        async run(ctx) {
            const s = await openPage(ctx, { language: 'de' });
            try {
                const { page } = s;
                await pressMod(page, '5');
                await view(page).locator('[data-capture-sentence]', { hasText: TEXTS.de.running }).waitFor();
                const ids = (await ctx.server.ipc('get_traffic_overview')).body.rows.map((r) => r.deviceId);
                await feed(page, ids.slice(0, 1), 3);
                await view(page).locator('[data-chart="live"] canvas').waitFor();
                // A telemetry frame that arrives after leaving is dropped: the tap still has the stream
                // only until the page closes it, so nothing can move the series afterwards.
                await pressMod(page, '1');
                await page.locator('main [data-view="overview"]').waitFor();
                // The page closes the stream as it leaves; a frame put in before that lands in a closed channel.
                let pushed = true;
                for (const end = Date.now() + 10000; pushed && Date.now() < end;) {
                    pushed = await page.evaluate(() => window.__kalveraTap.push('subscribe_telemetry', {}));
                    if (pushed) await page.waitForTimeout(50);
                }
                assert.equal(pushed, false, 'the telemetry stream is closed after leaving');
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'status bar: the capture dot has the connected colour while a capture tier is in force and the idle colour otherwise',
        realOnly: true,
        async run(ctx) {
            const own = await ctx.program({ language: 'en' });
            const s = await openPage(ctx, { language: 'en', server: own });
            try {
                const { page } = s;
                const status = page.locator('[data-status="capture"]');
                const dot = status.locator('span').first();
                const token = (name) =>
                    page.evaluate((n) => {
                        const probe = document.createElement('span');
                        probe.style.color = getComputedStyle(document.documentElement).getPropertyValue(n).trim();
                        document.body.appendChild(probe);
                        const rgb = getComputedStyle(probe).color;
                        probe.remove();
                        return rgb;
                    }, name);
                const connected = await token('--color-dev-connected');
                const idle = await token('--color-dev-disconnected');
                const colour = () => dot.evaluate((el) => getComputedStyle(el).backgroundColor);
                const box = await dot.boundingBox();
                assert.deepEqual([Math.round(box.width), Math.round(box.height)], [6, 6]);

                // the Traffic view runs Tier A: an active capture
                await pressMod(page, '5');
                await page.locator('main [data-view="traffic"]').waitFor();
                await status.getByText('Capture: Tier A · system counters', { exact: true }).waitFor({ timeout: 15000 });
                assert.equal(await colour(), connected, 'the dot of an active capture');
                await page.screenshot({ path: join(ctx.out, 'status-capture-active.png'), clip: await status.boundingBox() });

                // the same channel: no tier gives the idle colour; a tier in force between two reads
                // keeps the connected colour while the text says "off"
                for (const [message, want] of [
                    [{ capturing: false, tier: null }, idle],
                    [{ capturing: true, tier: null }, idle],
                    [{ capturing: false, tier: 'proxy' }, connected],
                ]) {
                    await push(page, 'subscribe_capture_status', message);
                    await status.getByText('Capture: off', { exact: true }).waitFor();
                    await until(async () => (await colour()) === want, `dot of ${JSON.stringify(message)}`);
                }
                await push(page, 'subscribe_capture_status', { capturing: true, tier: 'proxy' });
                await status.getByText('Capture: Tier A · system counters', { exact: true }).waitFor();
                assert.equal(await colour(), connected);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await own.stop();
            }
        },
    },
];
