// @ts-check
// The History view against the real program: a fixture bus recorded into a fresh
// database at start, hot-plugs through the fixture file, the page in Chromium.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HOSTILE_TEXT, device, hub, registry } from './registry.mjs';

const HOSTILE_SHOWN = '<b>x</b>&"\'';

const stick = () => device({ vendor: 'SanDisk', product: 'Ultra Fit', serial: '4C530001230101104512', vid: 0x0781, pid: 0x5583 });
const keyboard = () =>
    device({
        vendor: 'Logitech',
        product: 'USB Keyboard',
        serial: null,
        vid: 0x046d,
        pid: 0xc31c,
        interfaceClass: [3, 1, 1],
        speed: 'low',
    });
const hostile = () =>
    device({
        vendor: HOSTILE_TEXT,
        product: HOSTILE_TEXT,
        serial: 'HOSTILE01',
        vid: 0x1234,
        pid: 0x5678,
        interfaceClass: [0xff, 0, 0],
    });

/** keyboard on port 1; a hub on port 2 with the stick on its port 1 and the hostile device on port 2. */
const startBus = () => registry([keyboard(), hub({}, [stick(), hostile(), null]), null]);
/** The keyboard unplugged, the stick moved to root port 3. */
const movedBus = () => registry([null, hub({}, [null, hostile(), null]), stick()]);

async function waitFor(what, test, timeoutMs = 10000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
        const value = await test();
        if (value) return value;
        if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

async function openPage(ctx, program, { language = 'de', theme = 'light', configuredTheme = null } = {}) {
    const session = await ctx.launch(language === 'de' ? 'de-DE' : 'en-GB', language);
    const { page } = session;
    await page.goto(program.url, { waitUntil: 'commit' });
    await page.locator('main [data-view="overview"]').waitFor({ timeout: 60000 });
    // a theme given by the configuration arrives with it: wait for that before switching
    const until = Date.now() + (configuredTheme === theme ? 5000 : 0);
    let current = await page.evaluate(() => document.documentElement.dataset.theme);
    while (current !== theme && Date.now() < until) {
        await page.waitForTimeout(100);
        current = await page.evaluate(() => document.documentElement.dataset.theme);
    }
    if (current !== theme) {
        await page.getByRole('button', { name: /^(Helles Design|Light theme|Dunkles Design|Dark theme)$/ }).click();
    }
    return session;
}

async function gotoHistory(page, language = 'de') {
    await page
        .getByRole('navigation')
        .getByRole('button', { name: language === 'de' ? 'Chronik' : 'History', exact: true })
        .click();
    await page.locator('main [data-view="history"]').waitFor();
}

const rowOf = (page, name) =>
    page.locator('tbody tr[id^="chronik-"]', { has: page.getByTestId('history-name').getByText(name, { exact: true }) });

/** Hovers the timeline's bars one by one until a tooltip holds the text; answers that tooltip's text. */
async function timelineTooltip(page, text) {
    const chart = page.getByTestId('connection-timeline-chart');
    const bars = chart.locator('svg path');
    const count = await bars.count();
    for (let i = 0; i < count; i++) {
        const box = await bars.nth(i).boundingBox();
        if (!box || box.height < 5 || box.height > 20 || box.width <= 0) continue; // bars of a lane, not the axes
        // the left end of a lane's first bar, and the middle of a single bar or mark
        for (const x of [box.x + 1, box.x + box.width / 2]) {
            await page.mouse.move(x, box.y + box.height / 2);
            // the chart shows the tooltip of what is under the pointer a moment after the move
            for (const end = Date.now() + 1500; ;) {
                const tips = await chart.locator('div').evaluateAll((els) =>
                    els
                        .filter((e) => e.querySelector('svg') === null && Number(getComputedStyle(e).zIndex) > 1000)
                        .filter((e) => getComputedStyle(e).display !== 'none' && getComputedStyle(e).visibility !== 'hidden')
                        .map((e) => e.innerText),
                );
                const hit = tips.find((t) => t.includes(text));
                if (hit) return hit;
                if (Date.now() > end) break;
                await page.waitForTimeout(30);
            }
        }
    }
    return null;
}

export const tests = [
    {
        name: 'history: recorded devices, hot-plugs twice read, sessions with a port change, filters, timeline and forgetting',
        realOnly: true,
        async run(ctx) {
            // The light theme comes from the configuration file, so the page starts in it.
            const config = mkdtempSync(join(tmpdir(), 'kalvera-history-config-'));
            mkdirSync(join(config, 'org.kalvera.kalvera'), { recursive: true });
            writeFileSync(join(config, 'org.kalvera.kalvera', 'config.toml'), '[general]\ntheme = "light"\n');
            const program = await ctx.program({ bus: startBus(), language: 'de', env: { XDG_CONFIG_HOME: config } });
            const s = await openPage(ctx, program, { language: 'de', theme: 'light', configuredTheme: 'light' });
            try {
                const { page } = s;
                await gotoHistory(page);
                await page.getByRole('heading', { name: 'Aufgezeichnete Geräte' }).waitFor();
                await rowOf(page, 'Ultra Fit').waitFor();
                // hub, keyboard, stick and the hostile device are recorded, all connected
                const recorded = (await program.ipc('history_recorded')).body;
                const n = recorded.length;
                assert.ok(n >= 4, `recorded ${n}`);
                await page.getByTestId('history-count').getByText(`${n} Geräte`, { exact: true }).waitFor();
                await page.getByText(`${n} aufgezeichnete Geräte, davon ${n} gerade verbunden`).waitFor();

                // the hostile strings are text, in the row and in its tooltip
                const hostileRow = rowOf(page, HOSTILE_TEXT);
                await hostileRow.waitFor();
                assert.equal(await page.locator('main b').count(), 0);
                const title = await hostileRow.getByTestId('history-name').getAttribute('title');
                assert.ok(title.startsWith(`${HOSTILE_TEXT} — 1234:5678, Seriennummer HOSTILE01`), title);

                // hot-plugs while the view is shown update the rows without any action:
                // the keyboard and the stick are pulled, then the stick comes back on root port 3
                program.setBus(registry([null, hub({}, [null, hostile(), null]), null]));
                await waitFor(
                    'the stick to be unplugged',
                    async () => (await rowOf(page, 'Ultra Fit').getByText('verbunden', { exact: true }).count()) === 0,
                );
                await page.getByText(`${n} aufgezeichnete Geräte, davon ${n - 2} gerade verbunden`).waitFor();
                program.setBus(movedBus());
                await rowOf(page, 'Ultra Fit').getByText('verbunden', { exact: true }).waitFor();
                await page.getByText(`${n} aufgezeichnete Geräte, davon ${n - 1} gerade verbunden`).waitFor();
                assert.equal(await rowOf(page, 'USB Keyboard').getByText('verbunden', { exact: true }).count(), 0);

                // unfold the stick: two connections, the newer one running with a port-change mark
                const stickRow = rowOf(page, 'Ultra Fit');
                await stickRow.getByRole('button', { name: 'Verbindungen von Ultra Fit' }).click();
                const stickId = (await stickRow.getAttribute('id')).slice('chronik-'.length);
                const sessions = page.getByTestId(`sessions-${stickId}`);
                await sessions.getByText('läuft', { exact: true }).waitFor();
                await waitFor('two connections', async () => (await sessions.locator('tbody tr').count()) === 2);
                const mark = sessions.getByRole('img', { name: /^Portwechsel: Port 2\.1 → Port 3$/ });
                await mark.waitFor();
                assert.equal(
                    await stickRow.getByRole('button', { name: 'Verbindungen von Ultra Fit' }).getAttribute('aria-expanded'),
                    'true',
                );
                // a click on the row folds it again
                await stickRow.locator('td').nth(2).click();
                await waitFor('folded', async () => (await sessions.count()) === 0);

                // search and filters
                const search = page.getByRole('searchbox', { name: 'Chronik durchsuchen' });
                await search.fill('1234');
                await page.getByTestId('history-count').getByText(`1 von ${n} Geräten`).waitFor();
                await search.fill('046d');
                await rowOf(page, 'USB Keyboard').waitFor();
                await page.getByRole('button', { name: 'Zurücksetzen' }).click();
                assert.equal(await search.inputValue(), '');
                await page.getByTestId('history-count').getByText(`${n} Geräte`, { exact: true }).waitFor();
                await page.getByRole('checkbox', { name: 'nur getrennte' }).check();
                await rowOf(page, 'USB Keyboard').waitFor();
                assert.equal(await rowOf(page, 'Ultra Fit').count(), 0);
                await page.getByRole('button', { name: 'Zurücksetzen' }).click();
                const range = page.getByRole('group', { name: 'Zeitraum' });
                await range.getByRole('button', { name: 'eigener Zeitraum' }).click();
                assert.equal(await range.getByRole('button', { name: 'eigener Zeitraum' }).getAttribute('aria-pressed'), 'true');
                await page.getByLabel('von', { exact: true }).fill('2020-01-01');
                await page.getByLabel('bis', { exact: true }).fill('2020-01-02');
                await page.getByText('Kein Gerät passt zur Auswahl').waitFor();
                await page.getByLabel('von', { exact: true }).fill('2020-01-05');
                await page.getByText('Das Ende liegt vor dem Beginn — der Zeitraum filtert so nicht.').waitFor();
                await range.getByRole('button', { name: 'letzte 24 Stunden' }).click();
                await rowOf(page, 'Ultra Fit').waitFor();
                if ((await page.getByRole('group', { name: 'Kategoriefilter' }).count()) > 0) {
                    const chip = page.getByRole('group', { name: 'Kategoriefilter' }).getByRole('button', { name: 'Hub' });
                    await chip.click();
                    assert.equal(await chip.getAttribute('aria-pressed'), 'true');
                    assert.equal(await rowOf(page, 'Ultra Fit').count(), 0);
                    await chip.click();
                }
                await range.getByRole('button', { name: 'alles' }).click();

                // the timeline: a lane per device, escaped tooltips
                const chart = page.getByTestId('connection-timeline-chart');
                await chart.waitFor();
                assert.match(await chart.getAttribute('aria-label'), /^Zeitleiste der Verbindungen von \d+ Geräten$/);
                assert.ok((await chart.locator('svg').count()) >= 1, 'the chart draws SVG');
                await page.getByText('Ein Klick auf eine Bahn öffnet ein angeschlossenes Gerät im Detailbereich').waitFor();
                const tip = await timelineTooltip(page, 'x</b>');
                assert.ok(tip, 'no tooltip with the hostile name');
                assert.ok(tip.startsWith(`${HOSTILE_SHOWN}`), tip);
                assert.match(tip, /Beginn: \d\d\.\d\d\.\d{4}, \d\d:\d\d/);
                assert.match(tip, /Ende: läuft/);
                assert.match(tip, /Port 2\.2/);
                const moved = await timelineTooltip(page, 'Portwechsel');
                assert.match(moved, /^Ultra Fit\n[\s\S]*Portwechsel: Port 2\.1 → Port 3$/);
                assert.equal(
                    await chart
                        .locator('b')
                        .evaluateAll((els) => els.map((e) => e.textContent))
                        .then((t) => t.includes('x')),
                    false,
                );

                // a lane of an unplugged device unfolds its row; a plugged-in one opens the detail pane
                const keyboardLabel = chart.locator('svg text', { hasText: 'USB Keyboard' });
                await keyboardLabel.click();
                const kbId = (await rowOf(page, 'USB Keyboard').getAttribute('id')).slice('chronik-'.length);
                await page.getByTestId(`sessions-${kbId}`).waitFor();
                assert.equal(await page.locator('aside').count(), 0);
                await chart.locator('svg text', { hasText: 'Ultra Fit' }).click();
                await page.locator('aside').waitFor();

                await page.screenshot({ path: join(ctx.out, 'history-de-light.png'), fullPage: true });

                // forgetting: a connected device is refused, the dialog stays; Escape closes it
                await rowOf(page, 'Ultra Fit').getByRole('button', { name: 'Ultra Fit aus der Historie entfernen' }).click();
                const dialog = page.getByRole('dialog', { name: 'Ultra Fit aus der Historie entfernen?' });
                await dialog.waitFor();
                assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Abbrechen');
                await page.keyboard.press('Tab');
                await page.keyboard.press('Tab');
                assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Abbrechen');
                await dialog.getByRole('button', { name: 'Aus der Historie entfernen' }).click();
                await dialog.getByRole('alert').getByText('Dieses Gerät ist gerade angeschlossen.', { exact: false }).waitFor();
                await page.screenshot({ path: join(ctx.out, 'history-forget-de-light.png') });
                await page.keyboard.press('Escape');
                await waitFor('the dialog to close', async () => (await dialog.count()) === 0);
                // the unplugged keyboard goes, with its connections and its lane
                await rowOf(page, 'USB Keyboard')
                    .getByRole('button', { name: 'USB Keyboard aus der Historie entfernen' })
                    .click();
                await page.getByRole('dialog').getByRole('button', { name: 'Aus der Historie entfernen' }).click();
                await waitFor('the keyboard row to go', async () => (await rowOf(page, 'USB Keyboard').count()) === 0);
                assert.equal(await page.getByTestId(`sessions-${kbId}`).count(), 0);
                await waitFor(
                    'the keyboard lane to go',
                    async () => (await chart.locator('svg text', { hasText: 'USB Keyboard' }).count()) === 0,
                );
                assert.ok(!(await program.ipc('history_recorded')).body.some((r) => r.deviceId === kbId));

                await page
                    .getByText('Frühere Verbindungen einlesen: Unter macOS nicht verfügbar. macOS führt kein Verzeichnis', {
                        exact: false,
                    })
                    .waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await program.stop();
                rmSync(config, { recursive: true, force: true });
            }
        },
    },
    {
        name: 'history: English, dark theme, strings of a hostile device in the dialog',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ bus: startBus(), language: 'en' });
            const s = await openPage(ctx, program, { language: 'en', theme: 'dark' });
            try {
                const { page } = s;
                await gotoHistory(page, 'en');
                await page.getByRole('heading', { name: 'Recorded devices' }).waitFor();
                await rowOf(page, 'Ultra Fit').waitFor();
                await page.getByText(/^\d+ recorded devices, \d+ currently connected$/).waitFor();
                await page.getByRole('button', { name: 'Connections of Ultra Fit' }).click();
                await page.getByText('running', { exact: true }).waitFor();
                const chart = page.getByTestId('connection-timeline-chart');
                await chart.waitFor();
                assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
                await page.screenshot({ path: join(ctx.out, 'history-en-dark.png'), fullPage: true });
                // a theme switch redraws the chart in the new colours
                const fills = () =>
                    chart
                        .locator('svg path, svg text')
                        .evaluateAll((ps) =>
                            [...new Set(ps.flatMap((p) => [p.getAttribute('fill'), p.getAttribute('stroke')]))].sort().join(' '),
                        );
                const dark = await fills();
                // every label of the chart is drawn in a text colour of the theme in force
                const offTheme = () =>
                    chart.locator('svg text').evaluateAll((texts) => {
                        const probe = document.createElement('span');
                        document.body.appendChild(probe);
                        const rgb = (c) => {
                            probe.style.color = '';
                            probe.style.color = c;
                            return getComputedStyle(probe).color;
                        };
                        const root = getComputedStyle(document.documentElement);
                        const allowed = new Set(
                            ['--color-text-primary', '--color-text-secondary'].map((t) => rgb(root.getPropertyValue(t).trim())),
                        );
                        const wrong = texts
                            .filter((t) => (t.textContent ?? '').trim() !== '')
                            .map((t) => [t.textContent, rgb(t.getAttribute('fill') ?? getComputedStyle(t).fill)])
                            .filter(([, fill]) => !allowed.has(fill));
                        probe.remove();
                        return { count: texts.length, wrong };
                    });
                const inDark = await offTheme();
                assert.ok(inDark.count > 0, 'the chart has labels');
                assert.deepEqual(inDark.wrong, [], 'labels in the dark theme');
                await page.getByRole('button', { name: 'Light theme' }).click();
                await waitFor('the chart in light colours', async () => (await fills()) !== dark);
                assert.deepEqual((await offTheme()).wrong, [], 'labels in the light theme');
                await page.getByRole('button', { name: 'Dark theme' }).click();
                await waitFor('the chart in dark colours again', async () => (await fills()) === dark);
                await rowOf(page, HOSTILE_TEXT)
                    .getByRole('button', { name: `Remove ${HOSTILE_TEXT} from history` })
                    .click();
                const dialog = page.getByRole('dialog');
                await dialog.waitFor();
                assert.equal(await dialog.locator('h2').textContent(), `Remove ${HOSTILE_TEXT} from history?`);
                assert.equal(await dialog.locator('b').count(), 0);
                await dialog.getByRole('button', { name: 'Cancel' }).click();
                await page
                    .getByText('Import earlier connections: Not available on macOS. macOS keeps no record', { exact: false })
                    .waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'history: loading, empty and error states',
        realOnly: true,
        async run(ctx) {
            // an empty bus: nothing is recorded; answers are held back to show the loading state
            const empty = await ctx.program({ bus: registry([null, null]), language: 'de' });
            const s = await openPage(ctx, empty, { language: 'de', theme: 'light' });
            try {
                const { page } = s;
                /** @type {(value?: unknown) => void} */
                let release;
                const held = new Promise((r) => (release = r));
                await page.route('**/ipc/history_recorded', async (route) => {
                    await held;
                    await route.continue();
                });
                await gotoHistory(page);
                await page.getByText('Lese die Chronik …').waitFor();
                await page.getByText('Die aufgezeichneten Geräte werden aus der Datenbank gelesen.').waitFor();
                release();
                await page.getByText('Noch nichts aufgezeichnet').waitFor();
                await page.getByText('Welches Gerät wann an welchem Port steckte — aufgezeichnet von Kalvera').waitFor();
                await page.screenshot({ path: join(ctx.out, 'history-empty-de-light.png') });
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await empty.stop();
            }
            // no database: the data folder cannot be made
            const broken = await ctx.program({ bus: startBus(), language: 'de', env: { XDG_DATA_HOME: '/dev/null/kalvera' } });
            const t = await openPage(ctx, broken, { language: 'de', theme: 'light' });
            try {
                const { page } = t;
                await gotoHistory(page);
                const alert = page.getByRole('alert').filter({ hasText: 'Die Chronik ließ sich nicht lesen' });
                await alert.waitFor();
                await alert.getByText('Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.').waitFor();
                await alert.getByRole('button', { name: 'Erneut versuchen' }).click();
                await alert.waitFor();
                await page.screenshot({ path: join(ctx.out, 'history-error-de-light.png') });
                assert.deepEqual(t.problems, []);
            } finally {
                await t.close();
                await broken.stop();
            }
        },
    },
];
