// @ts-check
// The settings view against the real program: values typed and saved, the rule
// editor, the data wipe, background switches, the performance panel, error states
// and screenshots of each section.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HOSTILE_TEXT } from './registry.mjs';

// Commands that may be refused in this build without the page being at fault:
// the update check has no server here, and the test notification needs a
// notification service.
const MAY_REJECT = new Set(['update_check', 'notify_send_test']);

async function openSettings(ctx, program, locale, language) {
    const s = await ctx.launch(locale, language);
    const calls = [];
    s.page.on('request', (r) => {
        const path = new URL(r.url()).pathname;
        if (path.startsWith('/ipc/')) calls.push(path.slice('/ipc/'.length));
    });
    await s.page.goto(program.url, { waitUntil: 'commit' });
    await s.page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
    await s.page.keyboard.press('Control+Comma');
    await s.page.locator('main [data-view="settings"]').waitFor();
    await s.page.locator('#settings-general').waitFor();
    return { ...s, calls };
}

async function config(program) {
    const answer = await program.ipc('get_config');
    assert.equal(answer.status, 200);
    return answer.body.config;
}

// Ends as soon as the check holds; the bound only matters on a loaded machine.
async function until(check, what, timeout = 30000) {
    const end = Date.now() + timeout;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

function assertClean(s) {
    assert.deepEqual(s.problems, []);
    assert.deepEqual(
        s.rejected.filter((c) => !MAY_REJECT.has(c)),
        [],
    );
}

async function setTheme(page, theme) {
    await page.locator('#setting-general-theme').selectOption(theme);
    await until(async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === theme, `theme ${theme}`);
}

async function screenshotSections(page, out, prefix) {
    mkdirSync(out, { recursive: true });
    await page.screenshot({ path: join(out, `${prefix}.png`) });
    // a tall window, so that no card is cut off by the scrolling main area
    const size = page.viewportSize();
    await page.setViewportSize({ width: size.width, height: 2400 });
    const ids = await page.$$eval('[data-settings-section]', (els) => els.map((e) => e.id));
    for (const id of ids) {
        const section = page.locator(`#${id}`);
        await section.scrollIntoViewIfNeeded();
        await section.screenshot({ path: join(out, `${prefix}-${id}.png`), animations: 'disabled' });
    }
    await page.setViewportSize(size);
    return ids;
}

/** The stable id of the device whose product is the hostile text. */
async function hostileId(program) {
    const snapshot = (await program.ipc('get_bus_snapshot')).body;
    let found = null;
    const walk = (hub) => {
        for (const port of hub.ports) {
            if (!port.device) continue;
            if (port.device.product === HOSTILE_TEXT) found = port.device.stableId;
            if (port.device.childHub) walk(port.device.childHub);
        }
    };
    snapshot.controllers.forEach((c) => walk(c.rootHub));
    assert.ok(found, 'hostile device on the bus');
    return found;
}

const row = (page, key) => page.locator(`[data-setting="${key}"]`);
const input = (page, key) => page.locator(`#setting-${key.replace(/[^A-Za-z0-9_-]/g, '-')}`);

export const tests = [
    {
        name: 'settings beside the detail pane at 1280×800: nothing shows through above the sticky section picker (en, dark and light)',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'en' });
            const s = await ctx.launch('en-GB', 'en');
            try {
                const { page } = s;
                await page.setViewportSize({ width: 1280, height: 800 });
                await page.goto(program.url, { waitUntil: 'commit' });
                await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 15000 });
                await page.locator('[data-nav="devices"]').click();
                await page.locator('[data-row-id]').first().click();
                await page.locator('[data-testid="detail-pane"] h2').waitFor();
                await page.keyboard.press('Control+Comma');
                await page.locator('#settings-general').waitFor();
                const picker = page.locator('main [data-view="settings"] select').first();
                await picker.waitFor();
                for (const theme of ['dark', 'light']) {
                    await setTheme(page, theme);
                    await page.locator('main').evaluate((main) => main.scrollTo(0, 0));
                    await page.screenshot({ path: join(ctx.out, `settings-1280x800-pane-${theme}-top.png`) });
                    await page.locator('main').evaluate((main) => main.scrollTo(0, 700));
                    // What lies under each line of the strip between the scroll area's top and the picker.
                    const under = await page.evaluate(() => {
                        const main = document.querySelector('main');
                        const select = main?.querySelector('[data-view="settings"] select');
                        if (!main || !select) return ['no picker'];
                        const sticky = select.closest('.sticky');
                        const top = main.getBoundingClientRect().top;
                        const pick = select.getBoundingClientRect();
                        const out = [];
                        for (let y = Math.ceil(top); y < pick.top; y += 2) {
                            const hit = document.elementFromPoint(pick.left + pick.width / 2, y);
                            if (!hit || !sticky?.contains(hit))
                                out.push(`${y - top} px: ${hit?.tagName} ${(hit?.textContent ?? '').slice(0, 40)}`);
                        }
                        return out;
                    });
                    assert.deepEqual(under, [], `${theme}: the sections show above the picker`);
                    await page.screenshot({ path: join(ctx.out, `settings-1280x800-pane-${theme}-scrolled.png`) });
                }
                assertClean(s);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'settings: typed values are saved, bad values refused with the sentence, reload keeps them (de, light)',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'de' });
            const s = await openSettings(ctx, program, 'de-DE', 'de');
            try {
                const { page } = s;
                await setTheme(page, 'light');
                assert.equal((await config(program)).general.theme, 'light');

                // debounce: 350 is saved and shown as saved
                const debounce = input(page, 'monitoring.event_debounce_ms');
                await debounce.fill('350');
                await debounce.press('Enter');
                await row(page, 'monitoring.event_debounce_ms').getByText('Gespeichert').waitFor();
                await until(async () => (await config(program)).monitoring.event_debounce_ms === 350, 'debounce 350 saved');
                assert.match(await row(page, 'monitoring.event_debounce_ms').innerText(), /\(100–1000 ms\)/);

                // 5000 is refused with the maximum sentence, kept with the error border, and Escape drops it
                const sent = s.calls.filter((c) => c === 'set_config').length;
                await debounce.fill('5000');
                await debounce.press('Tab');
                await row(page, 'monitoring.event_debounce_ms')
                    .getByText('Höchstens 1000 ms — der Wert wurde nicht gespeichert.')
                    .waitFor();
                assert.equal(await debounce.getAttribute('aria-invalid'), 'true');
                assert.equal(await debounce.inputValue(), '5000');
                await debounce.focus();
                await debounce.press('Escape');
                assert.equal(await debounce.inputValue(), '350');
                assert.equal(await debounce.getAttribute('aria-invalid'), 'false');
                assert.equal(s.calls.filter((c) => c === 'set_config').length, sent, 'nothing sent for refused text');

                // leaving a field whose text equals the stored value sends nothing and says nothing
                await debounce.fill('350');
                await debounce.press('Enter');
                assert.equal(s.calls.filter((c) => c === 'set_config').length, sent);

                // a half number in a whole-number row, a too small size limit, a zero retention
                const logFiles = input(page, 'logging.max_log_files');
                await logFiles.fill('0,5');
                await logFiles.press('Enter');
                await row(page, 'logging.max_log_files').getByText('Bitte eine ganze Zahl eingeben.').waitFor();
                await logFiles.press('Escape');
                const limit = input(page, 'database.max_db_size_mb');
                await limit.fill('40');
                await limit.press('Enter');
                await row(page, 'database.max_db_size_mb')
                    .getByText('Mindestens 50 MiB — der Wert wurde nicht gespeichert.')
                    .waitFor();
                await limit.fill('75');
                await limit.press('Enter');
                await row(page, 'database.max_db_size_mb').getByText('Gespeichert').waitFor();
                const retention = input(page, 'retention.event_log_days');
                await retention.fill('0');
                await retention.press('Enter');
                await row(page, 'retention.event_log_days').getByText('Gespeichert').waitFor();

                // a toggle and two selects
                await input(page, 'power.alerts_enabled').click();
                await row(page, 'power.alerts_enabled').getByText('Gespeichert').waitFor();
                await input(page, 'logging.level').selectOption('debug');
                await input(page, 'export.csv_delimiter').selectOption(';');
                await until(async () => {
                    const c = await config(program);
                    return (
                        c.power.alerts_enabled === false &&
                        c.logging.level === 'debug' &&
                        c.export.csv_delimiter === ';' &&
                        c.database.max_db_size_mb === 75 &&
                        c.retention.event_log_days === 0
                    );
                }, 'toggle, selects, limit and retention saved');

                // the traffic line follows tier A
                assert.match(await page.locator('[data-active-tier]').innerText(), /^Gerade aktiv: Stufe A/);
                await input(page, 'traffic.tier_a_enabled').click();
                await page.locator('[data-active-tier]', { hasText: 'aber Stufe A ist unten ausgeschaltet.' }).waitFor();

                // section navigation: a picked section is marked and focused
                await page.locator('nav[aria-label="Abschnitte der Einstellungen"] a', { hasText: 'Erweitert' }).click();
                await page
                    .locator('nav[aria-label="Abschnitte der Einstellungen"] a[aria-current="location"]', {
                        hasText: 'Erweitert',
                    })
                    .waitFor();
                assert.equal(
                    await page.evaluate(() => document.activeElement?.closest('[data-settings-section]')?.id),
                    'settings-advanced',
                );
                const titles = await page.$$eval('nav[aria-label="Abschnitte der Einstellungen"] a', (as) =>
                    as.map((a) => a.textContent),
                );
                assert.deepEqual(titles.slice(0, 7), [
                    'Allgemein',
                    'Überwachung',
                    'Datenverkehr',
                    'Profile',
                    'Datenhaltung',
                    'Benachrichtigungen',
                    'Hintergrundbetrieb',
                ]);

                // a profile box saves without row information
                await page.locator('select[aria-label="Erfassungsstufe von quiet"]').selectOption('a');
                await until(
                    async () => (await config(program)).profiles.list.find((p) => p.name === 'quiet')?.traffic_tier === 'a',
                    'profile tier saved',
                );

                // narrow layout: the picker replaces the navigation and jumps as well
                await page.setViewportSize({ width: 900, height: 900 });
                const picker = page.locator('select[title="Springt zum gewählten Abschnitt der Einstellungen"]');
                await picker.waitFor();
                assert.equal(await page.locator('nav[aria-label="Abschnitte der Einstellungen"]').isVisible(), false);
                await picker.selectOption('settings-data');
                await until(
                    async () =>
                        (await page.evaluate(() => document.activeElement?.closest('[data-settings-section]')?.id)) ===
                        'settings-data',
                    'data section focused',
                );
                await page.setViewportSize({ width: 1440, height: 900 });

                await screenshotSections(page, ctx.out, 'settings-de-light');

                await page.reload({ waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
                await page.keyboard.press('Control+Comma');
                await input(page, 'monitoring.event_debounce_ms').waitFor();
                assert.equal(await input(page, 'monitoring.event_debounce_ms').inputValue(), '350');
                assert.equal(await input(page, 'power.alerts_enabled').isChecked(), false);
                assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');

                // the language row saves, then the page reloads once in the new language
                await input(page, 'general.language').selectOption('en');
                await page.locator('[data-nav="overview"]', { hasText: 'Overview' }).waitFor({ timeout: 15000 });
                assert.equal((await config(program)).general.language, 'en');
                assertClean(s);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'settings: rule editor adds, edits and removes rules; hostile names stay text',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'de' });
            const s = await openSettings(ctx, program, 'de-DE', 'de');
            try {
                const { page } = s;
                const rules = async () => (await program.ipc('notify_rules')).body;
                const card = page.locator('#settings-notifications');
                await card.locator('[data-rules-empty]').waitFor();
                await card.locator('[data-add-rule="deviceConnected"]').click();
                await card.locator('[data-add-rule="specificDeviceSeen"]').click();
                await until(async () => (await rules()).length === 2, 'two rules stored');
                const [connected, specific] = await rules();
                assert.match(connected.id, /^deviceConnected-[0-9a-z]{8}$/);
                assert.deepEqual(specific.trigger, { kind: 'specificDeviceSeen', deviceId: '' });

                const item = card.locator(`li[data-rule="${specific.id}"]`);
                assert.equal(
                    await item.locator('[data-rule-summary]').innerText(),
                    'Bestimmtes Gerät erscheint: kein Gerät gewählt',
                );
                await item.getByText('unvollständig').waitFor();

                // pick the device whose strings are hostile: shown as text, stored by its stable id
                const id = await hostileId(program);
                await item.locator('select[title="Auf dieses eine Gerät wartet die Regel"]').selectOption(id);
                await item.getByText('unvollständig').waitFor({ state: 'detached' });
                assert.equal(
                    await item.locator('[data-rule-summary]').textContent(),
                    `Bestimmtes Gerät erscheint: ${HOSTILE_TEXT}`,
                );
                assert.equal(await card.locator('b').count(), 0);
                await until(async () => (await rules())[1].trigger.deviceId === id, 'device stored');

                // channel and device filter of the first rule
                const first = card.locator(`li[data-rule="${connected.id}"]`);
                await first.locator('select').first().selectOption('logOnly');
                await first.locator('select[aria-label="Gerätefilter"]').selectOption(id);
                await until(async () => {
                    const r = (await rules())[0];
                    return r.channel === 'logOnly' && r.deviceFilter?.deviceIds?.[0] === id;
                }, 'channel and filter stored');

                // a threshold rule whose threshold is cleared stores 0 and is incomplete
                await card.locator('[data-add-rule="trafficThreshold"]').click();
                await until(async () => (await rules()).length === 3, 'three rules');
                const threshold = (await rules())[2];
                assert.deepEqual(threshold.trigger, { kind: 'trafficThreshold', bytesPerS: 10000000 });
                const thresholdItem = card.locator(`li[data-rule="${threshold.id}"]`);
                await thresholdItem.locator('input[aria-label="Schwelle in Byte je Sekunde"]').fill('');
                await thresholdItem.getByText('unvollständig').waitFor();
                await until(async () => (await rules())[2].trigger.bytesPerS === 0, 'threshold 0 stored');

                // disabling keeps the rule; the bin removes it without asking
                await page.locator(`#rule-enabled-${threshold.id}`).uncheck();
                await until(async () => (await rules())[2].enabled === false, 'rule disabled');
                await card.getByRole('button', { name: 'Regel Gerät angesteckt löschen' }).click();
                await until(async () => (await rules()).length === 2, 'rule removed');
                assert.deepEqual(
                    (await rules()).map((r) => r.id),
                    [specific.id, threshold.id],
                );
                assert.equal(await card.locator('li[data-rule]').count(), 2);

                await page.reload({ waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
                await page.keyboard.press('Control+Comma');
                await page.locator('#settings-notifications li[data-rule]').first().waitFor();
                assert.equal(await page.locator('#settings-notifications li[data-rule]').count(), 2);
                assertClean(s);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'settings: the wipe dialog cancels by button and Escape, and deleting really empties the database',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'de' });
            const s = await openSettings(ctx, program, 'de-DE', 'de');
            try {
                const { page } = s;
                const id = await hostileId(program);
                assert.equal((await program.ipc('set_device_custom_name', { deviceId: id, name: 'Mein Gerät' })).status, 200);
                const named = async () => JSON.stringify((await program.ipc('get_user_meta')).body).includes('Mein Gerät');
                await until(named, 'custom name stored');

                // the history view reads its recorded devices once …
                await page.keyboard.press('Control+6');
                await page.locator('main [data-view="history"]').waitFor();
                await until(async () => s.calls.includes('history_recorded'), 'history read');
                await page.keyboard.press('Control+Comma');
                await page.locator('#settings-data').waitFor();

                const card = page.locator('#settings-data');
                await card.scrollIntoViewIfNeeded();
                await until(async () => /MiB$/.test(await card.locator('[data-storage-figure]').innerText()), 'space used');
                assert.match(await row(page, 'storage.size').innerText(), /Geräte, \d+ Ereignisse\./);

                const open = card.getByRole('button', { name: 'Daten löschen …' });
                const dialog = page.getByRole('dialog', { name: 'Alle gespeicherten Daten löschen?' });
                // Escape cancels; focus starts on Cancel, stays inside on Tab and returns afterwards
                await open.click();
                await dialog.waitFor();
                assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Abbrechen');
                await page.keyboard.press('Tab');
                await page.keyboard.press('Tab');
                assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')), true);
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });
                assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Daten löschen …');
                await open.click();
                await dialog.getByRole('button', { name: 'Abbrechen' }).click();
                await dialog.waitFor({ state: 'detached' });
                assert.equal(s.calls.includes('storage_wipe_all'), false);
                assert.equal(await named(), true);

                await open.click();
                await dialog.getByRole('button', { name: 'Alles löschen' }).click();
                await card.locator('[data-wipe-result]', { hasText: 'Die Datenbank ist geleert.' }).waitFor();
                await dialog.waitFor({ state: 'detached' });
                assert.match(await card.locator('[data-wipe-result]').innerText(), /Protokolldatei/);
                assert.equal(await named(), false, 'custom names gone after the wipe');
                // … and again after the wipe
                const reads = s.calls.filter((c) => c === 'history_recorded').length;
                await page.keyboard.press('Control+6');
                await page.locator('main [data-view="history"]').waitFor();
                await until(async () => s.calls.filter((c) => c === 'history_recorded').length > reads, 'history read afresh');
                assert.equal(s.calls.filter((c) => c === 'get_storage_info').length >= 2, true, 'figures read again');
                assertClean(s);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'settings: background switches, pause, performance panel and update card (en, dark)',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'en' });
            const s = await openSettings(ctx, program, 'en-GB', 'en');
            try {
                const { page } = s;
                await setTheme(page, 'dark');
                const card = page.locator('#settings-background');
                const pause = card.locator('[data-pause]');
                await pause.scrollIntoViewIfNeeded();
                assert.equal(await pause.innerText(), 'Pause');
                await pause.click();
                await card.getByText('Paused — no events are recorded and no rules are checked.').waitFor();
                assert.equal(await pause.innerText(), 'Resume');
                assert.equal((await program.ipc('tray_state')).body.paused, true);
                await pause.click();
                await card.getByText('Running. A pause also applies to notifications.').waitFor();
                assert.equal((await program.ipc('tray_state')).body.paused, false);

                const closeToTray = page.locator('#close-to-tray');
                assert.match(await card.innerText(), /Keep running in the menu bar when closed/);
                // the box follows the store, which changes only once the backend stored the row
                await closeToTray.click();
                await until(async () => (await program.ipc('get_ui_settings')).body.closeToTray === true, 'close to tray stored');
                await until(() => closeToTray.isChecked(), 'box checked');
                await card
                    .getByText('The menu bar icon only appears at the next start; until then closing quits Kalvera.', {
                        exact: false,
                    })
                    .waitFor();

                const autostart = page.locator('#autostart');
                await autostart.click();
                await until(
                    async () => (await autostart.isChecked()) === (await program.ipc('autostart_state')).body,
                    'login item agrees',
                );

                // test notification: either the macOS sentence or the refusal, never both
                await page.locator('#settings-notifications').getByRole('button', { name: 'Send test notification' }).click();
                const notifications = page.locator('#settings-notifications');
                await until(
                    async () =>
                        (await notifications
                            .getByText('Notification sent. If none arrives, check Notifications in System Settings.')
                            .count()) +
                            (await notifications.locator('[role="alert"]').count()) ===
                        1,
                    'test notification outcome',
                );

                // performance: the table lists the paths and refreshes every two seconds
                const perf = page.locator('#settings-performance');
                await perf.locator('[data-span="app.cold_start"]').waitFor();
                assert.match(await perf.locator('[data-span="app.cold_start"]').innerText(), /App start/);
                assert.match(await perf.locator('thead').innerText(), /PATH\s+P50\s+P95\s+PEAK\s+RUNS\s+TARGET/i);
                const before = s.calls.filter((c) => c === 'perf_stats').length;
                await until(async () => s.calls.filter((c) => c === 'perf_stats').length > before, 'the table refreshed', 15000);
                // opened in a browser, whenever the user got to it: the start is not measured, so never above its target
                assert.match(await perf.locator('[data-span="app.cold_start"]').innerText(), /—/);
                assert.doesNotMatch(await perf.innerText(), /above (its|their) target: [^.]*App start/);
                await perf.getByRole('button', { name: 'Reset' }).click();
                await until(async () => s.calls.includes('perf_stats_reset'), 'reset sent');

                // the update card: hidden when unsupported, else the answer or the refusal
                assert.equal(s.calls.filter((c) => c === 'update_check').length, 1, 'one automatic check');
                const update = page.locator('#settings-update');
                if (s.rejected.includes('update_check')) {
                    await update.locator('[data-update-error]').waitFor();
                    assert.match(await row(page, 'update.status').innerText(), /Not checked yet\./);
                } else {
                    const answer = (await program.ipc('update_check')).body;
                    if (answer.state === 'unsupported') assert.equal(await update.count(), 0);
                    else await update.waitFor();
                }

                await screenshotSections(page, ctx.out, 'settings-en-dark');
                // leaving and coming back runs no second automatic check
                await page.keyboard.press('Control+1');
                await page.keyboard.press('Control+Comma');
                await page.locator('#settings-general').waitFor();
                assert.equal(s.calls.filter((c) => c === 'update_check').length, 1);
                assert.equal(await page.locator('[data-view="settings"] b').count(), 0);
                assertClean(s);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'settings: unreadable configuration and no database show their notices and errors',
        realOnly: true,
        async run(ctx) {
            const scratch = mkdtempSync(join(tmpdir(), 'kalvera-settings-'));
            const configHome = join(scratch, 'config');
            mkdirSync(join(configHome, 'org.kalvera.kalvera'), { recursive: true });
            writeFileSync(join(configHome, 'org.kalvera.kalvera', 'config.toml'), 'this is [not toml\n');
            // a file where the data folder should be: the database cannot be opened
            const dataHome = join(scratch, 'data-is-a-file');
            writeFileSync(dataHome, 'x');
            const program = await ctx.program({ language: 'de', env: { XDG_CONFIG_HOME: configHome, XDG_DATA_HOME: dataHome } });
            const s = await openSettings(ctx, program, 'de-DE', 'de');
            try {
                const { page } = s;
                const notice = page.locator('[data-config-notice]');
                await notice
                    .getByText(
                        'Die Konfigurationsdatei war nicht lesbar. Sie liegt als config.toml.bak bereit; es gelten die Vorgaben.',
                    )
                    .waitFor();
                assert.match(await notice.innerText(), /config\.toml/);
                await notice.getByRole('button', { name: 'Hinweis schließen' }).click();
                await notice.waitFor({ state: 'detached' });

                // without a database: no figure, the backend's note, refused settings rows
                const data = page.locator('#settings-data');
                await until(async () => !/Wird gelesen/.test(await row(page, 'storage.size').innerText()), 'storage read');
                assert.equal(await data.locator('[data-storage-figure]').innerText(), '—');
                const closeToTray = page.locator('#close-to-tray');
                await closeToTray.click();
                await page
                    .locator('#settings-background [role="alert"]', {
                        hasText: 'Ohne Datenbank lässt sich keine Einstellung merken.',
                    })
                    .waitFor();
                assert.equal(await closeToTray.isChecked(), false);
                // the same sentence stands in the notifications card
                await page.locator('#settings-notifications [role="alert"]', { hasText: 'Ohne Datenbank' }).waitFor();

                await data.getByRole('button', { name: 'Daten löschen …' }).click();
                await page.getByRole('dialog').getByRole('button', { name: 'Alles löschen' }).click();
                await data
                    .locator('[data-wipe-result]', {
                        hasText: 'Diese Sitzung läuft ohne Datenbank — dort gab es nichts zu löschen.',
                    })
                    .or(data.locator('[role="alert"]', { hasText: 'Die Daten ließen sich nicht löschen:' }))
                    .waitFor();
                assert.deepEqual(s.problems, []);
                assert.deepEqual(
                    s.rejected.filter((c) => !MAY_REJECT.has(c) && c !== 'set_ui_setting' && c !== 'storage_wipe_all'),
                    [],
                );
            } finally {
                await s.close();
                await program.stop();
                rmSync(scratch, { recursive: true, force: true });
            }
        },
    },
    {
        name: 'settings: sections in their order, links scroll only the settings area, a theme that cannot be saved stays as stored (en, 1280 × 800)',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'en' });
            const s = await ctx.launch('en-GB', 'en');
            try {
                const { page } = s;
                await page.setViewportSize({ width: 1280, height: 800 });
                // the jump is then instant: each check below reads where it ended
                await page.emulateMedia({ reducedMotion: 'reduce' });
                await page.goto(program.url, { waitUntil: 'commit' });
                await page.locator('main [data-view="overview"]').waitFor({ timeout: 40000 });
                await page.keyboard.press('Control+Comma');
                await page.locator('#settings-general').waitFor();
                await page.locator('#settings-advanced').waitFor();

                // every section with its card heading, in the listed order
                const expected = [
                    ['settings-general', 'General', 'General'],
                    ['settings-monitoring', 'Monitoring', 'Monitoring'],
                    ['settings-traffic', 'Traffic', 'Traffic'],
                    ['settings-profiles', 'Profiles', 'Profiles'],
                    ['settings-data', 'Data storage', 'Data storage'],
                    ['settings-notifications', 'Notifications', 'Notifications'],
                    ['settings-background', 'Background operation', 'Background operation'],
                    ['settings-schedules', 'Scheduled exports', 'Scheduled exports'],
                    ['settings-snapshot', 'System snapshot', 'System snapshot'],
                    ['settings-performance', 'Performance', 'Diagnostics → Performance'],
                    ['settings-advanced', 'Advanced', 'Advanced'],
                    ['settings-update', 'Update', 'Update'],
                    ['settings-about', 'About', 'About'],
                ];
                const nav = page.getByRole('navigation', { name: 'Settings sections' });
                await until(async () => (await nav.locator('a').count()) >= expected.length - 1, 'the section links');
                const shown = await page.$$eval('[data-settings-section]', (els) =>
                    els
                        .filter((e) => e.childElementCount > 0)
                        .map((e) => [e.id, e.dataset.settingsSection, e.querySelector('h2, h3')?.textContent ?? '']),
                );
                // the update card is left out where this build has no update check
                assert.deepEqual(
                    shown,
                    expected.filter(([id]) => id !== 'settings-update' || shown.some(([s]) => s === id)),
                );
                assert.deepEqual(
                    await nav.locator('a').allInnerTexts(),
                    shown.map(([, title]) => title),
                );

                // a link scrolls the settings area only: header and window stay where they are
                const header = page.locator('header').first();
                const outerScroll = () =>
                    page.evaluate(() => {
                        const main = document.querySelector('main');
                        const moved = [];
                        for (let el = main.parentElement; el; el = el.parentElement)
                            if (el.scrollTop !== 0) moved.push(el.tagName);
                        if (window.scrollY !== 0) moved.push('window');
                        return moved;
                    });
                for (const [id, title] of [
                    ['settings-about', 'About'],
                    ['settings-schedules', 'Scheduled exports'],
                    ['settings-general', 'General'],
                ]) {
                    await nav.getByRole('link', { name: title, exact: true }).click();
                    await until(
                        async () =>
                            page.evaluate((sectionId) => {
                                const main = document.querySelector('main');
                                const section = document.getElementById(sectionId);
                                const offset = section.getBoundingClientRect().top - main.getBoundingClientRect().top;
                                const atEnd = main.scrollTop + main.clientHeight >= main.scrollHeight - 2;
                                // at its top, or as far as the area scrolls (the first sections, the last ones)
                                return (
                                    (offset >= 0 && offset < 40) ||
                                    (atEnd && offset >= 0) ||
                                    (main.scrollTop === 0 && offset >= 0)
                                );
                            }, id),
                        `section ${id} at the top of the settings area`,
                    );
                    assert.deepEqual(await outerScroll(), [], `after the link to ${title}`);
                    const box = await header.boundingBox();
                    assert.equal(box.y, 0, `header in place after the link to ${title}`);
                    assert.equal(
                        await nav.getByRole('link', { name: title, exact: true }).getAttribute('aria-current'),
                        'location',
                    );
                }

                // scrolled to the bottom, the list marks the last section; on the way there, the
                // short sections before it, which never reach the top of the area, are marked too
                const marked = () => nav.locator('a[aria-current="location"]').innerText();
                const last = shown.at(-1)?.[1] ?? '';
                await until(async () => {
                    // each turn scrolls (a pick waits for scrolling, and the last link's hold may last)
                    await page.evaluate(async () => {
                        const main = document.querySelector('main');
                        const bottom = main.scrollHeight - main.clientHeight;
                        main.scrollTop = bottom - 1;
                        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                        main.scrollTop = bottom;
                        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                    });
                    return (await marked()) === last;
                }, 'the last section marked at the bottom');
                const seen = await page.evaluate(async () => {
                    const main = document.querySelector('main');
                    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                    const out = [];
                    for (let y = main.scrollHeight - main.clientHeight; y >= 0; y -= 24) {
                        main.scrollTop = y;
                        await frame();
                        const text =
                            document.querySelector('nav[aria-label="Settings sections"] a[aria-current="location"]')
                                ?.textContent ?? '';
                        if (out.at(-1) !== text) out.push(text);
                    }
                    return out;
                });
                assert.deepEqual(
                    seen.slice(0, 3),
                    shown
                        .slice(-3)
                        .map(([, title]) => title)
                        .reverse(),
                    seen.join(' / '),
                );

                // the configuration folder cannot be written: the theme is not saved and says so
                const themeSelect = page.locator('#setting-general-theme');
                const storedSetting = await themeSelect.inputValue();
                const storedTheme = await page.evaluate(() => document.documentElement.dataset.theme);
                assert.equal((await config(program)).general.theme, storedSetting);
                const folder = join(program.home, 'config', 'org.kalvera.kalvera');
                renameSync(folder, `${folder}.away`);
                writeFileSync(folder, 'not a folder');
                await themeSelect.selectOption(storedTheme === 'light' ? 'dark' : 'light');
                const alert = page.getByRole('alert').filter({ hasText: /^A setting could not be saved: .+/ });
                await alert.waitFor();
                await until(async () => (await themeSelect.inputValue()) === storedSetting, 'the stored theme setting back');
                assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), storedTheme);
                assert.equal(await page.evaluate(() => localStorage.getItem('kalvera.theme')), storedSetting);
                assert.equal((await config(program)).general.theme, storedSetting);
                await alert.getByRole('button', { name: 'Dismiss notice' }).click();
                await alert.waitFor({ state: 'detached' });
                assertClean({ ...s, rejected: s.rejected.filter((c) => c !== 'set_config') });
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
];
