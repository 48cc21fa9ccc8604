// @ts-check
// The Diagnostics view against the real program: a fixture bus with a port in
// over-current, so the rules have something to find.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { HOSTILE_TEXT, device, hub, registry } from './registry.mjs';

/** A bus-powered hub with two 500 mA devices (over its budget) and a port in over-current. */
const problemBus = () =>
    registry([
        device({
            vendor: 'Logitech',
            product: 'USB Keyboard',
            serial: null,
            vid: 0x046d,
            pid: 0xc31c,
            interfaceClass: [3, 1, 1],
            speed: 'low',
        }),
        hub({ selfPowered: false }, [
            device({
                vendor: 'SanDisk',
                product: 'Ultra Fit',
                serial: '4C530001230101104512',
                vid: 0x0781,
                pid: 0x5583,
                maxPowerMa: 500,
            }),
            device({
                vendor: HOSTILE_TEXT,
                product: HOSTILE_TEXT,
                serial: 'HOSTILE01',
                vid: 0x1234,
                pid: 0x5678,
                interfaceClass: [0xff, 0, 0],
                maxPowerMa: 500,
            }),
            device({ product: 'Hot Disk', problem: 'overCurrent' }),
        ]),
        null,
    ]);

async function waitFor(what, test, timeoutMs = 10000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
        const value = await test();
        if (value) return value;
        if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

async function openPage(ctx, program, { language = 'de', theme = 'light' } = {}) {
    const session = await ctx.launch(language === 'de' ? 'de-DE' : 'en-GB', language);
    const { page } = session;
    await page.goto(program.url, { waitUntil: 'commit' });
    await page.locator('main [data-view="overview"]').waitFor({ timeout: 60000 });
    const current = await page.evaluate(() => document.documentElement.dataset.theme);
    if (current !== theme) {
        await page.getByRole('button', { name: /^(Helles Design|Light theme|Dunkles Design|Dark theme)$/ }).click();
    }
    return session;
}

export const tests = [
    {
        name: 'diagnostics: basic status, findings, detail, mute and watch again, search, check now (Ctrl+8, Ctrl+F)',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ bus: problemBus(), language: 'de' });
            const s = await openPage(ctx, program, { language: 'de', theme: 'light' });
            try {
                const { page } = s;
                await page.locator('main').click({ position: { x: 5, y: 5 } });
                await page.keyboard.press('Control+8');
                await page.locator('main [data-view="diagnostics"]').waitFor();
                await page.getByText('Befunde mit Datengrundlage, Konfidenz und Empfehlung').waitFor();

                // the basic status reads the snapshot: the over-current port of the hub
                const basic = page.getByTestId('basic-status');
                await basic.getByText('Port 2.3 meldet einen Fehler').waitFor();
                await basic.getByText('Der Port hat wegen Überstrom abgeschaltet.').waitFor();
                await page.getByRole('heading', { name: /^Basisstatus · 1 Meldung\(en\) von macOS$/ }).waitFor();

                // check now: every rule runs, the scope line gets its time
                await page.getByRole('button', { name: 'Jetzt prüfen' }).click();
                await page
                    .getByTestId('scope-line')
                    .getByText(/ · zuletzt \d/)
                    .waitFor();
                const list = page.getByRole('list', { name: 'Befunde' });
                await list.waitFor();
                const view = (await program.ipc('diagnostics_list')).body;
                assert.ok(view.findings.length > 0, 'the rules found nothing');
                const overcurrent = view.findings.find((f) => f.ruleId === 'D-005');
                assert.ok(overcurrent, `no D-005 among ${view.findings.map((f) => f.ruleId)}`);
                const item = list.getByRole('button').filter({ hasText: 'D-005' }).first();
                // a finding of no single device is the system's
                assert.match(await item.innerText(), /System/);
                assert.equal(await page.locator('main b').count(), 0);

                // the tiles show the backend's counts and filter by severity
                const errors = view.counts.find(([sev]) => sev === overcurrent.severity)?.[1] ?? 0;
                assert.equal(await page.getByTestId(`count-${overcurrent.severity}`).innerText(), String(errors));
                const label = { info: 'Hinweis', warning: 'Warnung', error: 'Fehler', critical: 'Kritisch' }[
                    overcurrent.severity
                ];
                const tile = page.getByRole('button', { name: new RegExp(`^${label}`) }).first();
                await tile.click();
                assert.equal(await tile.getAttribute('aria-pressed'), 'true');
                await tile.click();
                assert.equal(await tile.getAttribute('aria-pressed'), 'false');

                // the detail card
                await item.click();
                const detail = page.getByRole('region', { name: 'Befund D-005' });
                await detail.waitFor();
                assert.equal(await item.getAttribute('aria-current'), 'true');
                await detail.getByText(/^Konfidenz: /).waitFor();
                await detail.getByRole('heading', { name: 'Datengrundlage' }).waitFor();
                await detail.getByText('Überstrom erkannt — der Port wurde abgeschaltet.', { exact: false }).waitFor();
                await detail.getByText(/gesehen · aktiv$/).waitFor();
                await page.screenshot({ path: join(ctx.out, 'diagnostics-de-light.png'), fullPage: true });

                // mute: the finding leaves the open list, stays in the detail card, comes back with "Include closed"
                await detail.getByRole('button', { name: 'Stummschalten' }).click();
                await detail.getByText(/gesehen · stummgeschaltet$/).waitFor();
                await waitFor(
                    'the muted finding to leave the list',
                    async () => (await list.getByRole('button').filter({ hasText: 'D-005' }).count()) === 0,
                );
                await page.getByRole('button', { name: 'Auch abgeschlossene' }).click();
                await list.getByRole('button').filter({ hasText: 'D-005' }).first().waitFor();
                await detail.getByRole('button', { name: 'Wieder beobachten' }).click();
                await detail.getByText(/gesehen · aktiv$/).waitFor();
                await page.getByRole('button', { name: 'Nur offene' }).click();
                await detail.getByRole('button', { name: '1 Tag' }).click();
                await detail.getByText(/gesehen · zurückgestellt bis /).waitFor();
                await detail.getByRole('button', { name: 'Wieder beobachten' }).click();
                await detail.getByText(/gesehen · aktiv$/).waitFor();

                // the device link of a device's finding opens the detail pane
                const budget = view.findings.find((f) => f.deviceId !== null);
                assert.ok(budget, 'no finding of a device');
                await list.getByRole('button').filter({ hasText: budget.ruleId }).first().click();
                const budgetDetail = page.getByRole('region', { name: `Befund ${budget.ruleId}` });
                await budgetDetail.getByText(/^Konfidenz: /).waitFor();
                await budgetDetail.getByRole('button', { name: budget.deviceId }).click();
                await page.locator('aside').waitFor();

                // Ctrl+F focuses the search; a search without a hit shows the note
                await page.locator('main h2').first().click();
                await page.keyboard.press('Control+f');
                assert.equal(
                    await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
                    'Befunde durchsuchen',
                );
                await page.keyboard.type('gibt-es-nicht');
                await page.getByText('Keine Befunde für diese Auswahl.', { exact: false }).waitFor();
                await page.getByRole('searchbox', { name: 'Befunde durchsuchen' }).fill('D-005');
                await list.getByRole('button').filter({ hasText: 'D-005' }).first().waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'diagnostics: the assistant through every step, English and dark',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ bus: problemBus(), language: 'en' });
            const s = await openPage(ctx, program, { language: 'en', theme: 'dark' });
            try {
                const { page } = s;
                await page.getByRole('navigation').getByRole('button', { name: 'Diagnostics', exact: true }).click();
                const panel = page.getByRole('region', { name: 'Diagnostic assistant' });
                await panel.getByText('The assistant guides you through checking a single device', { exact: false }).waitFor();
                await page.screenshot({ path: join(ctx.out, 'diagnostics-en-dark.png'), fullPage: true });

                // a symptom, then the device list of the snapshot with the hostile name as text
                await panel.getByRole('button', { name: 'The device disconnects on its own' }).click();
                await panel.getByText('Which device is it about?').waitFor();
                const devices = panel.getByTestId('assistant-devices');
                await devices.getByRole('button', { name: HOSTILE_TEXT }).waitFor();
                assert.equal(await panel.locator('b').count(), 0);
                await devices.getByRole('button', { name: 'Ultra Fit' }).click();
                // nothing found → an action to try; skipping it leads to the summary
                await waitFor(
                    'the next step',
                    async () =>
                        (await panel.getByRole('button', { name: 'Skip' }).count()) +
                        (await panel.getByText('What was checked').count()),
                );
                if ((await panel.getByRole('button', { name: 'Skip' }).count()) > 0) {
                    await panel.getByText('The checks so far found no cause. This step compares before and after.').waitFor();
                    await page.screenshot({ path: join(ctx.out, 'diagnostics-assistant-en-dark.png'), fullPage: true });
                    await panel.getByRole('button', { name: 'Skip' }).click();
                }
                await panel.getByText('What was checked').waitFor();
                const steps = await panel.getByTestId('assistant-steps').innerText();
                assert.match(steps, /^✓ Symptom: The device disconnects on its own/);
                assert.match(steps, /○ .* \(skipped\)/);

                // the power symptom on the over-current device finds it
                await panel.getByRole('button', { name: 'Close assistant' }).click();
                await panel.getByRole('button', { name: 'Power or charging problem' }).click();
                await devices.getByRole('button', { name: HOSTILE_TEXT }).click();
                await waitFor(
                    'the next step',
                    async () =>
                        (await panel.getByRole('button', { name: 'Skip' }).count()) +
                        (await panel.getByText('What was checked').count()),
                );
                if ((await panel.getByRole('button', { name: 'Skip' }).count()) > 0) {
                    await panel.getByRole('button', { name: 'Done — continue checking' }).click();
                }
                await panel.getByText('What was checked').waitFor();
                assert.match(await panel.getByTestId('assistant-steps').innerText(), /^✓ Symptom: Power or charging problem/);
                await page.screenshot({ path: join(ctx.out, 'diagnostics-summary-en-dark.png'), fullPage: true });

                // cancel
                await panel.getByRole('button', { name: 'Cancel' }).click();
                await panel.getByRole('alert').getByText('The procedure was cancelled.').waitFor();
                await panel.getByRole('button', { name: 'Close assistant' }).click();
                await panel.getByRole('button', { name: 'The device is not recognized' }).waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'diagnostics: no findings before a run, and a rejected list shows the error card',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ bus: registry([null, null]), language: 'de' });
            const s = await openPage(ctx, program, { language: 'de', theme: 'light' });
            try {
                const { page } = s;
                await page.getByRole('navigation').getByRole('button', { name: 'Diagnose', exact: true }).click();
                await page.getByText('Keine Auffälligkeiten im Basisstatus').waitFor();
                await page.getByText('Keine Befunde für diese Auswahl.', { exact: false }).waitFor();
                await page.getByTestId('scope-line').waitFor();
                // the assistant with nothing plugged in
                await page.getByRole('button', { name: 'Das Gerät wird nicht erkannt' }).click();
                await page
                    .getByText('Um welches Gerät geht es? Es ist gerade keines angeschlossen — stecken Sie es an.')
                    .waitFor();
                assert.equal(await page.getByTestId('assistant-devices').getByRole('button').count(), 0);
                await page.screenshot({ path: join(ctx.out, 'diagnostics-empty-de-light.png'), fullPage: true });
                // plugging a device in adds it to the list without any action
                program.setBus(registry([device({ product: 'Neuer Stick' }), null]));
                await page
                    .getByTestId('assistant-devices')
                    .getByRole('button', { name: 'Neuer Stick' })
                    .waitFor({ timeout: 10000 });

                // the list is refused once: the error card, findings stay
                await page.route('**/ipc/diagnostics_run_now', (route) =>
                    route.fulfill({
                        status: 422,
                        contentType: 'application/json',
                        body: JSON.stringify('Die Prüfkette lief nicht.'),
                    }),
                );
                await page.getByRole('button', { name: 'Jetzt prüfen' }).click();
                const card = page.getByRole('alert').filter({ hasText: 'Diagnose nicht lesbar' });
                await card.getByText('Die Prüfkette lief nicht.').waitFor();
                await page.screenshot({ path: join(ctx.out, 'diagnostics-error-de-light.png') });
                await page.unroute('**/ipc/diagnostics_run_now');
                await page.getByRole('button', { name: 'Jetzt prüfen' }).click();
                await waitFor('the error card to go', async () => (await card.count()) === 0);
                assert.deepEqual(
                    s.problems.filter((p) => !p.includes('status of 422')),
                    [],
                );
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'overview: the issues tile counts the findings from the first screen, without a visit to Diagnostics',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ bus: problemBus(), language: 'de' });
            try {
                // the findings the backend holds once its first check has run
                const counts = await waitFor(
                    'findings in the backend',
                    async () => {
                        const view = (await program.ipc('diagnostics_list')).body;
                        return view.counts?.some(([, n]) => n > 0) ? view.counts : null;
                    },
                    20000,
                );
                const s = await openPage(ctx, program, { language: 'de', theme: 'dark' });
                try {
                    const { page } = s;
                    const tile = page
                        .locator('main [data-view="overview"] div', {
                            has: page.getByRole('heading', { name: 'Auffälligkeiten', exact: true }),
                        })
                        .last();
                    await tile.waitFor();
                    const labels = { info: 'Hinweis', warning: 'Warnung', error: 'Fehler', critical: 'Kritisch' };
                    for (const [severity, n] of counts) {
                        if (n === 0) continue;
                        await tile.getByText(`${n} × ${labels[severity]}`, { exact: true }).waitFor();
                    }
                    assert.equal(await tile.getByText(/^Nichts Auffälliges/).count(), 0);
                    await page.screenshot({ path: join(ctx.out, 'overview-findings-de-dark.png') });
                    assert.equal(await page.locator('main [data-view="diagnostics"]').count(), 0, 'still on the overview');
                    assert.deepEqual(s.problems, []);
                } finally {
                    await s.close();
                }
            } finally {
                await program.stop();
            }
        },
    },
];
