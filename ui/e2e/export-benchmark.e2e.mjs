// @ts-check
// The export dialog, the storage benchmark panel and the device comparison against the
// real program: a fixture bus, a temporary home, the page in Chromium.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HOSTILE_TEXT, device, hub, registry } from './registry.mjs';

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
const bus = () => registry([keyboard(), hub({}, [stick(), hostile(), null]), null]);

async function waitFor(what, test, timeoutMs = 10000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
        const value = await test();
        if (value) return value;
        if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

async function open(ctx, language, theme) {
    const program = await ctx.program({ bus: bus(), language });
    const s = await ctx.launch(language === 'de' ? 'de-DE' : 'en-GB', language);
    const { page } = s;
    await page.goto(program.url);
    await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 20000 });
    if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) {
        await page.getByRole('button', { name: /^(Helles Design|Light theme|Dunkles Design|Dark theme)$/ }).click();
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    }
    await page.locator('[data-nav="devices"]').click();
    await page.locator('[data-view="devices"]').waitFor();
    return {
        program,
        page,
        s,
        close: async () => {
            await s.close();
            await program.stop();
        },
    };
}

export const tests = [
    {
        name: 'export: device list to a file from the dialog, refused targets, keys',
        realOnly: true,
        async run(ctx) {
            const folder = mkdtempSync(join(tmpdir(), 'kalvera-export-'));
            const t = await open(ctx, 'de', 'light');
            try {
                const { page, program } = t;
                await page.locator('[data-view="devices"]').getByRole('button', { name: 'Exportieren', exact: true }).click();
                const dialog = page.getByRole('dialog', { name: 'Exportieren' });
                await dialog.waitFor();
                // the device list in CSV, with the backend's suggestion in the field
                assert.equal(await dialog.getByRole('radio', { name: /^Geräteliste/ }).getAttribute('aria-checked'), 'true');
                assert.equal(await dialog.getByRole('radio', { name: 'CSV', exact: true }).getAttribute('aria-checked'), 'true');
                const field = dialog.getByRole('textbox', { name: 'Zieldatei' });
                const suggested = await waitFor('a suggested target', async () => (await field.inputValue()) || null);
                assert.ok(suggested.endsWith('.csv') && suggested.startsWith('/'), suggested);
                // over the bridge the path is typed; the save dialog is not offered
                assert.equal(await dialog.getByRole('button', { name: 'Wählen…' }).isDisabled(), true);

                // blank: the page's own sentence, nothing sent
                await field.fill('   ');
                await dialog.getByRole('button', { name: 'Exportieren', exact: true }).click();
                await dialog.getByRole('alert').getByText('Kein Zielpfad gewählt.').waitFor();

                // refused by the backend: its sentence
                await field.fill('relativ.csv');
                await dialog.getByRole('button', { name: 'Exportieren', exact: true }).click();
                await dialog
                    .getByRole('alert')
                    .getByText('„relativ.csv“ ist kein vollständiger Pfad – bitte einen Zielordner wählen.')
                    .waitFor();
                const missing = join(folder, 'fehlt', 'x.csv');
                await field.fill(missing);
                await dialog.getByRole('button', { name: 'Exportieren', exact: true }).click();
                await dialog.getByRole('alert').getByText(`Den Ordner von „${missing}“ gibt es nicht.`).waitFor();
                assert.ok(t.s.rejected.includes('run_export'));

                // a real file: complete when the dialog says it is written
                const target = join(folder, 'geraete.csv');
                await field.fill(target);
                await dialog.getByRole('button', { name: 'Exportieren', exact: true }).click();
                const status = dialog.getByRole('status');
                await status.getByText('Geschrieben:').waitFor({ timeout: 20000 });
                assert.ok(existsSync(target));
                const bytes = statSync(target).size;
                const text = readFileSync(target, 'utf8');
                assert.ok(text.includes('Ultra Fit') && text.includes('USB Keyboard'), text.slice(0, 300));
                assert.ok(text.includes(';'), 'German locale writes semicolons');
                const shown = await status.innerText();
                assert.ok(shown.includes(target), shown);
                const size = bytes < 1000 ? `${bytes} B` : `${(bytes / 1000).toFixed(1).replace('.', ',')} kB`;
                assert.ok(shown.includes(`(${size})`), `${shown} vs ${bytes}`);
                await page.screenshot({ path: join(ctx.out, 'export-de-light.png') });

                // the kind switch changes the format and asks for a new suggestion
                await dialog.getByRole('radio', { name: /^System-Snapshot/ }).click();
                assert.equal(await dialog.getByRole('radio', { name: 'JSON', exact: true }).getAttribute('aria-checked'), 'true');
                assert.equal(await dialog.getByRole('checkbox', { name: /Seriennummern maskieren/ }).isChecked(), true);
                assert.equal(await dialog.getByRole('radio', { name: 'CSV', exact: true }).count(), 0);
                await waitFor('a json suggestion', async () => (await field.inputValue()).endsWith('.json'));
                await dialog.getByRole('radio', { name: /^Geräteliste/ }).click();
                assert.equal(await dialog.getByRole('checkbox', { name: /Seriennummern maskieren/ }).isChecked(), true);

                // Escape closes; Ctrl+E opens it again from the overview, not from the history view
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });
                await page.locator('[data-nav="history"]').click();
                await page.locator('main [data-view="history"]').waitFor();
                await page.keyboard.press('Control+e');
                // what the key would open is painted within two frames
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
                assert.equal(await dialog.count(), 0);
                await page.locator('[data-nav="overview"]').click();
                await page.locator('main [data-view="overview"]').waitFor();
                await page.keyboard.press('Control+e');
                await dialog.waitFor();
                assert.equal(await dialog.getByRole('radio', { name: /^Geräteliste/ }).getAttribute('aria-checked'), 'true');
                await dialog.getByRole('button', { name: 'Schließen', exact: true }).last().click();
                await dialog.waitFor({ state: 'detached' });
                void program;
                assert.deepEqual(t.s.problems, []);
            } finally {
                await t.close();
                rmSync(folder, { recursive: true, force: true });
            }
        },
    },
    {
        name: 'export: English, dark, hostile strings in the file and the dialog',
        realOnly: true,
        async run(ctx) {
            const folder = mkdtempSync(join(tmpdir(), 'kalvera-export-en-'));
            const t = await open(ctx, 'en', 'dark');
            try {
                const { page } = t;
                await page.locator('[data-view="devices"]').getByRole('button', { name: 'Export', exact: true }).click();
                const dialog = page.getByRole('dialog', { name: 'Export' });
                await dialog.waitFor();
                await dialog.getByRole('radio', { name: 'JSON', exact: true }).click();
                const field = dialog.getByRole('textbox', { name: 'Target file' });
                await waitFor('a json suggestion', async () => (await field.inputValue()).endsWith('.json'));
                const target = join(folder, `${HOSTILE_TEXT.replace(/[/\\]/g, '_')}.json`);
                await field.fill(target);
                await dialog.getByRole('button', { name: 'Export', exact: true }).click();
                await dialog.getByRole('status').getByText('Written:').waitFor({ timeout: 20000 });
                assert.ok(JSON.parse(readFileSync(target, 'utf8')), 'a complete JSON document');
                assert.ok(readFileSync(target, 'utf8').includes('HOSTILE01') || readFileSync(target, 'utf8').includes('1234'));
                assert.ok((await dialog.getByRole('status').innerText()).includes(target));
                assert.equal(await page.locator('[role="dialog"] b').count(), 0);
                await page.screenshot({ path: join(ctx.out, 'export-en-dark.png') });
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });
                assert.deepEqual(t.s.problems, []);
            } finally {
                await t.close();
                rmSync(folder, { recursive: true, force: true });
            }
        },
    },
    {
        name: 'benchmark: the drive list as the backend gives it, plan, write confirmation',
        realOnly: true,
        async run(ctx) {
            for (const [language, theme] of [
                ['de', 'light'],
                ['en', 'dark'],
            ]) {
                const de = language === 'de';
                const t = await open(ctx, language, theme);
                try {
                    const { page, program } = t;
                    await page.getByRole('button', { name: 'Benchmark', exact: true }).click();
                    const panel = page.locator('[data-benchmark-panel]');
                    await panel.waitFor();
                    const answer = await program.ipc('benchmark_volumes');
                    const select = panel.locator('#benchmark-volume');
                    if (answer.status === 200) {
                        const volumes = answer.body;
                        await waitFor(
                            'the drive list',
                            async () => (await select.locator('option').count()) === volumes.length + 1,
                        );
                        const eligible = volumes.filter((v) => v.eligible);
                        const measure = panel.getByRole('button', { name: de ? 'Messen' : 'Measure', exact: true });
                        assert.equal(await measure.isDisabled(), eligible.length === 0);
                        for (const v of volumes.filter((x) => !x.eligible)) {
                            const option = select.locator('option').filter({ hasText: v.volume });
                            assert.equal(await option.first().isDisabled(), true);
                        }
                    } else {
                        await panel.getByRole('alert').getByText(String(answer.body)).waitFor();
                    }
                    const line = panel.locator('[data-benchmark-line]');
                    const points = (n) => (de ? `${n} Messpunkte, je etwa 5 s` : `${n} measurement points, about 5 s each`);
                    assert.ok((await line.innerText()).startsWith(points(6)));
                    // nothing ticked: the substituted plan is counted
                    for (const size of ['4 KiB', '128 KiB', '1 MiB']) await panel.getByRole('checkbox', { name: size }).uncheck();
                    assert.ok((await line.innerText()).startsWith(points(6)), await line.innerText());
                    await panel.getByRole('checkbox', { name: '1 MiB' }).check();
                    await panel.getByRole('checkbox', { name: de ? 'sequenziell' : 'sequential' }).uncheck();
                    assert.ok((await line.innerText()).startsWith(points(1)), await line.innerText());

                    // writing needs its own confirmation; Escape acts as Cancel
                    const write = panel.getByRole('checkbox', { name: de ? /^Auch schreiben/ : /^Include write test/ });
                    await write.click();
                    const confirm = page.getByRole('dialog', { name: de ? 'Schreibtest bestätigen' : 'Confirm write test' });
                    await confirm.waitFor();
                    assert.ok((await confirm.innerText()).includes('Kalvera-Benchmark.tmp'));
                    assert.ok((await confirm.innerText()).includes('268 MB'));
                    await page.keyboard.press('Escape');
                    await confirm.waitFor({ state: 'detached' });
                    assert.equal(await write.isChecked(), false);
                    await write.click();
                    await confirm.getByRole('button', { name: de ? 'Schreibtest erlauben' : 'Allow write test' }).click();
                    assert.equal(await write.isChecked(), true);
                    assert.ok((await line.innerText()).startsWith(points(2)), await line.innerText());
                    await page.screenshot({ path: join(ctx.out, `benchmark-${language}-${theme}.png`) });
                    assert.deepEqual(t.s.problems, []);
                } finally {
                    await t.close();
                }
            }
        },
    },
    {
        name: 'compare: two devices side by side, differences only, removal, hostile strings as text',
        realOnly: true,
        async run(ctx) {
            for (const [language, theme] of [
                ['de', 'light'],
                ['en', 'dark'],
            ]) {
                const de = language === 'de';
                const t = await open(ctx, language, theme);
                try {
                    const { page } = t;
                    const row = (name) => page.locator('[data-row-id]', { hasText: name }).first();
                    await row('Ultra Fit').waitFor();
                    await row('Ultra Fit').click({ modifiers: ['Control'] });
                    await row('<b>x</b>').click({ modifiers: ['Control'] });
                    await page.getByRole('button', { name: de ? 'Vergleichen' : 'Compare', exact: true }).click();
                    const panel = page.locator('[data-compare-panel]');
                    await panel.waitFor();
                    await page
                        .getByRole('heading', { name: de ? 'Vergleich von 2 Geräten' : 'Comparison of 2 devices' })
                        .waitFor();
                    assert.equal(await page.locator('main b').count(), 0);
                    assert.ok((await panel.innerText()).includes('<b>x</b>&"\''));
                    assert.ok((await panel.innerText()).includes('0781:5583'));
                    const total = await panel.locator('tbody tr:not(:has(th))').count();
                    assert.equal(total, 20);
                    const differing = await panel.locator('tbody tr[data-differs]').count();
                    assert.ok(differing >= 3, `${differing} differ`);
                    await page.getByRole('checkbox', { name: de ? 'Nur Unterschiede' : 'Differences only' }).check();
                    assert.equal(await panel.locator('tbody tr:not(:has(th))').count(), differing);
                    await page.screenshot({ path: join(ctx.out, `compare-${language}-${theme}.png`) });
                    // taking one out leaves one: the comparison goes; a second brings it back
                    await panel
                        .getByRole('button', {
                            name: de ? 'Ultra Fit aus dem Vergleich nehmen' : 'Remove Ultra Fit from the comparison',
                        })
                        .click();
                    await panel.waitFor({ state: 'detached' });
                    await row('USB Keyboard').click({ modifiers: ['Control'] });
                    await panel.waitFor();
                    assert.deepEqual(t.s.problems, []);
                } finally {
                    await t.close();
                }
            }
        },
    },
    {
        name: 'schedules: add with a typed folder, edit, a refused list comes back, run now writes a file',
        realOnly: true,
        async run(ctx) {
            const folder = mkdtempSync(join(tmpdir(), 'kalvera-plans-'));
            const t = await open(ctx, 'de', 'light');
            try {
                const { page, program } = t;
                await page.locator('[data-nav="settings"]').click();
                const editor = page.locator('[data-schedule-editor]');
                await editor.waitFor();
                await editor.scrollIntoViewIfNeeded();
                await editor.getByText('Noch kein Plan eingerichtet.').waitFor();
                // without a typed folder the backend's sentence says what to do
                await editor.getByRole('button', { name: 'Plan anlegen' }).click();
                await editor
                    .getByRole('alert')
                    .getByText('Ordner wählen geht nur im Kalvera-Fenster; den Pfad bitte eintragen.')
                    .waitFor();
                await editor.getByRole('textbox', { name: 'Zielordner für den neuen Plan' }).fill(folder);
                await editor.getByRole('button', { name: 'Plan anlegen' }).click();
                await editor.getByText('System-Snapshot als HTML-Bericht, täglich').waitFor();
                await editor.getByText('Noch nicht gelaufen.').waitFor();
                const stored = async () => (await program.ipc('export_schedules_get')).body.schedules;
                await waitFor('the stored schedule', async () => (await stored()).length === 1);
                assert.deepEqual(
                    (({ kind, format, interval, targetDir, retentionCount, enabled, maskSerials }) => ({
                        kind,
                        format,
                        interval,
                        targetDir,
                        retentionCount,
                        enabled,
                        maskSerials,
                    }))((await stored())[0]),
                    {
                        kind: 'systemSnapshot',
                        format: 'html',
                        interval: 'daily',
                        targetDir: folder,
                        retentionCount: 7,
                        enabled: true,
                        maskSerials: true,
                    },
                );
                // edits are sent whole
                await editor.getByTitle('Abstand zwischen zwei Läufen; gezählt wird ab dem letzten Lauf').selectOption('weekly');
                await editor.getByText('System-Snapshot als HTML-Bericht, wöchentlich').waitFor();
                await waitFor('the interval stored', async () => (await stored())[0].interval === 'weekly');
                // a kind that cannot be written in the format: the sentence, and the previous list again
                await editor.getByTitle('Welcher Inhalt geschrieben wird').selectOption('deviceList');
                await waitFor('the kind stored', async () => (await stored())[0].kind === 'deviceList');
                await editor.getByTitle(/^Dateiform des Berichts/).selectOption('csv');
                await waitFor('the format stored', async () => (await stored())[0].format === 'csv');
                await editor.getByTitle('Welcher Inhalt geschrieben wird').selectOption('topology');
                await editor.getByRole('alert').getByText('Topologie lässt sich nicht als CSV ausgeben.').waitFor();
                await editor.getByText('Geräteliste als CSV, wöchentlich').waitFor();
                // run now: a file in the folder and the last line
                await editor.getByRole('button', { name: 'Jetzt' }).click();
                await editor.getByText(/^Zuletzt erledigt: /).waitFor({ timeout: 20000 });
                const files = readdirSync(folder);
                assert.equal(files.length, 1, files.join(', '));
                assert.ok(readFileSync(join(folder, files[0]), 'utf8').includes('Ultra Fit'));
                await page.screenshot({ path: join(ctx.out, 'schedules-de-light.png') });
                // deleting
                await editor.getByRole('button', { name: 'Plan Geräteliste löschen' }).click();
                await editor.getByText('Noch kein Plan eingerichtet.').waitFor();
                await waitFor('the list emptied', async () => (await stored()).length === 0);
                assert.deepEqual(t.s.problems, []);
            } finally {
                await t.close();
                rmSync(folder, { recursive: true, force: true });
            }
        },
    },
    {
        name: 'export: in the smallest window every export button names what its report holds, and the dialog after an export fits with Close in reach',
        realOnly: true,
        async run(ctx) {
            const folder = mkdtempSync(join(tmpdir(), 'kalvera-export-'));
            const t = await open(ctx, 'de', 'dark');
            try {
                const { page } = t;
                await page.setViewportSize({ width: 1280, height: 800 });
                const buttons = [
                    ['devices', 'Exportieren', 'Alle verbundenen Geräte mit Port, Geschwindigkeit und Stromaufnahme.'],
                    ['topology', 'Exportieren', 'Der Baum aus Controllern, Hubs und Geräten.'],
                    ['power', 'Exportieren', 'Systemwerte und die Budgetrechnung je Hub, jeweils mit Herkunft.'],
                    ['traffic', 'Exportieren', 'Datenvolumen je Gerät und die aktivsten Geräte.'],
                    ['events', 'Exportieren', 'Die Kette der An- und Abmeldungen.'],
                    ['diagnostics', 'Exportieren', 'Die offenen Befunde mit ihrer Datengrundlage.'],
                    [
                        'settings',
                        'Snapshot erzeugen',
                        'Alles zusammen — das Artefakt für eine Supportanfrage. Seriennummern sind dabei maskiert.',
                    ],
                ];
                for (const [view, label, description] of buttons) {
                    await page.locator(`[data-nav="${view}"]`).click();
                    const button = page.locator(`main [data-view="${view}"]`).getByRole('button', { name: label, exact: true });
                    await button.waitFor();
                    assert.equal(await button.getAttribute('title'), description, `export button of ${view}`);
                }

                // the system snapshot from its card: after the export the dialog still fits the window
                await page
                    .locator('main [data-view="settings"]')
                    .getByRole('button', { name: 'Snapshot erzeugen', exact: true })
                    .click();
                const dialog = page.getByRole('dialog', { name: 'Exportieren' });
                await dialog.waitFor();
                const field = dialog.getByRole('textbox', { name: 'Zieldatei' });
                await waitFor('a suggested target', async () => (await field.inputValue()) || null);
                const target = join(folder, 'snapshot.json');
                await field.fill(target);
                await dialog.getByRole('button', { name: 'Exportieren', exact: true }).click();
                await dialog.getByRole('status').getByText('Geschrieben:').waitFor({ timeout: 20000 });
                assert.ok(existsSync(target));
                const box = await dialog.boundingBox();
                assert.ok(
                    box.y >= 0 && box.y + box.height <= 800,
                    `dialog from ${box.y} to ${box.y + box.height} in an 800 px window`,
                );
                const close = dialog.getByRole('button', { name: 'Schließen', exact: true }).last();
                const closeBox = await close.boundingBox();
                assert.ok(closeBox.y >= 0 && closeBox.y + closeBox.height <= 800, 'Close lies inside the window');
                // the body scrolls, and the report of the written file is scrolled into sight in it
                const body = dialog.locator('[data-dialog-body]');
                await waitFor('the written file in sight', async () => {
                    const status = await dialog.getByRole('status').boundingBox();
                    const bodyBox = await body.boundingBox();
                    return status.y >= bodyBox.y - 1 && status.y + status.height <= bodyBox.y + bodyBox.height + 1;
                });
                await page.screenshot({ path: join(ctx.out, 'export-after-run-1280x800.png') });
                await close.click();
                await dialog.waitFor({ state: 'detached' });
                assert.deepEqual(t.s.problems, []);
            } finally {
                await t.close();
                rmSync(folder, { recursive: true, force: true });
            }
        },
    },
];
