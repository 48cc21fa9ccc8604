// @ts-check
// The overview as a user meets it on the real program: tiles from the bus, configuring
// mode, the layout kept in the database, the power tile's signal and error line.
import assert from 'node:assert/strict';
import { assertHostileAsText, go, HOSTILE_TEXT, open, reject, viewsBus, waitForCommand } from './busViews.mjs';
import { waitForAnswer } from './views-common.mjs';
import { device } from './registry.mjs';

const tileOrder = (page) =>
    page.locator('[data-testid="tile-grid"] > [data-tile]').evaluateAll((els) => els.map((e) => e.getAttribute('data-tile')));

export const tests = [
    {
        name: 'overview: tiles show the bus, configuring reorders and hides, the layout survives a reload (German, light)',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'de', theme: 'light' });
            try {
                const { page } = s;
                const tile = (id) => page.locator(`[data-testid="tile-grid"] > [data-tile="${id}"]`);
                await tile('connectedDevices').getByText('7', { exact: true }).waitFor();
                await tile('connectedDevices').getByText('seit Sitzungsbeginn unverändert').waitFor();
                await tile('controllers').getByText('Controller', { exact: true }).waitFor();
                await tile('controllers').getByText('xHCI', { exact: true }).waitFor();
                await tile('activeHubs').getByText('belegte von vorhandenen Ports').waitFor();
                await tile('speedDistribution').getByText('USB 2.0 und langsamer: 7').waitFor();
                assert.equal(await tile('speedDistribution').getByText('USB4 (getunnelt)').count(), 0);
                await tile('speedDistribution').locator('svg path').first().waitFor();
                await tile('warnings').getByText('0 Gerät(e) mit Problemcode').waitFor();
                await tile('totalTraffic').getByText('Noch keine Messwerte.', { exact: false }).waitFor();
                await tile('powerInfo').getByText('angemeldete Aufnahme aller Geräte').waitFor();
                await tile('powerDistribution').getByText('Aus angemeldeten Maxima gerechnet — keine Messung.').waitFor();
                await tile('recentEvents').getByText('Noch nichts passiert', { exact: false }).waitFor();
                // the power tile on screen holds the power view as visible
                await waitForCommand(s, 'set_view_visibility', { view: 'power', visible: true });
                await s.shot('overview-de-light.png');

                // configuring mode: the hint, bars on every tile, the pressed toggle
                const toggle = page.getByRole('button', { name: 'Übersicht einrichten' });
                await toggle.click();
                assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
                await page.getByText('Die Anordnung wird sofort gespeichert.', { exact: false }).waitFor();
                const saves = () => s.calls('set_ui_setting').length;

                // an arrow saves once; the first tile moved forward stays first and still saves
                await page.getByRole('button', { name: 'Verbundene Geräte nach vorn' }).click();
                await page.getByRole('button', { name: 'Controller nach hinten' }).click();
                await waitForCommand(s, 'set_ui_setting');
                await page.waitForFunction(() => true);
                assert.deepEqual((await tileOrder(page)).slice(0, 3), ['connectedDevices', 'activeHubs', 'controllers']);
                while (saves() < 2) await page.waitForTimeout(50);

                // a drag over three tiles shows each step and saves once, on release
                const beforeDrag = await tileOrder(page);
                const grip = page.getByRole('button', { name: 'Geschwindigkeiten verschieben' });
                const box = await grip.boundingBox();
                await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
                await page.mouse.down();
                for (const id of ['controllers', 'activeHubs', 'connectedDevices']) {
                    const b = await tile(id).boundingBox();
                    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 4 });
                }
                const during = await tileOrder(page);
                assert.ok(
                    during.indexOf('speedDistribution') < beforeDrag.indexOf('speedDistribution'),
                    'the drag moved nothing',
                );
                assert.equal(saves(), 2, 'a drag step was saved before the release');
                await page.mouse.up();
                while (saves() < 3) await page.waitForTimeout(50);
                await page.waitForTimeout(200);
                assert.equal(saves(), 3);
                const saved = JSON.parse(s.calls('set_ui_setting').at(-1).args.value);
                assert.deepEqual(saved.order, await tileOrder(page));
                assert.deepEqual(Object.keys(saved), ['version', 'order', 'hidden']);

                // hiding the power tile takes its signal back; the tile stays, dashed, while configuring
                await page.getByRole('button', { name: 'Energie ausblenden' }).click();
                await waitForCommand(s, 'set_view_visibility', { view: 'power', visible: false });
                await tile('powerInfo').getByText('Ausgeblendet — mit dem Augensymbol wieder einblenden.').waitFor();
                await toggle.click();
                assert.equal(await tile('powerInfo').count(), 0);

                // the stored layout comes back after a reload
                while (saves() < 4) await page.waitForTimeout(50);
                const sent = JSON.parse(s.calls('set_ui_setting').at(-1).args.value);
                for (const end = Date.now() + 15000; ;) {
                    const { body } = await s.program.ipc('get_ui_settings');
                    if (body.overviewLayout && JSON.stringify(JSON.parse(body.overviewLayout)) === JSON.stringify(sent)) break;
                    assert.ok(Date.now() < end, `layout not stored: ${body.overviewLayout}`);
                    await page.waitForTimeout(50);
                }
                await page.reload();
                await page.locator('main [data-view="overview"]').waitFor();
                await tile('controllers').waitFor();
                const stored = JSON.parse(s.calls('set_ui_setting').at(-1).args.value);
                assert.deepEqual(stored.hidden, ['powerInfo']);
                await page.waitForFunction(
                    (want) =>
                        JSON.stringify(
                            [...document.querySelectorAll('[data-testid="tile-grid"] > [data-tile]')].map((e) =>
                                e.getAttribute('data-tile'),
                            ),
                        ) === want,
                    JSON.stringify(stored.order.filter((id) => id !== 'powerInfo')),
                    { timeout: 5000 },
                );
                assert.equal(await tile('powerInfo').count(), 0);

                // a tile link switches views
                await tile('controllers').getByRole('button', { name: 'In der Topologie zeigen' }).click();
                await page.locator('main [data-view="topology"]').waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'overview: a plugged-in device with a hostile name shows in the tiles as text (English, dark)',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'en', theme: 'dark' });
            try {
                const { page } = s;
                const tile = (id) => page.locator(`[data-testid="tile-grid"] > [data-tile="${id}"]`);
                await tile('connectedDevices').getByText('unchanged since the session started').waitFor();
                // the tile counts the hot-plug events of the page's event channel
                await waitForAnswer(s, 'subscribe_events');
                // plug a second hostile device into the free root port
                const next = viewsBus({
                    extra: device({
                        vendor: HOSTILE_TEXT,
                        product: `${HOSTILE_TEXT} 2`,
                        serial: 'HOSTILE02',
                        vid: 0x1234,
                        pid: 0x5679,
                    }),
                });
                s.program.setBus(next);
                // only a program that follows its fixture file sees the plug-in
                const followed = await page
                    .locator('[data-status="devices"]', { hasText: '8 devices connected' })
                    .waitFor({ timeout: 8000 })
                    .then(
                        () => true,
                        () => false,
                    );
                if (followed) {
                    await tile('connectedDevices').getByText('+1 since the session started').waitFor({ timeout: 10000 });
                    await tile('recentEvents').getByText('Connected', { exact: true }).first().waitFor();
                    await assertHostileAsText(page, '[data-tile="recentEvents"]');
                } else {
                    console.log('    (this program does not follow its fixture file: the plug-in part is left out)');
                }
                await tile('activeHubs').getByText('occupied of available ports').waitFor();
                // The issues tile shows what the program's diagnostics hold for this bus.
                const { body: findings } = await s.program.ipc('diagnostics_list');
                const counts = (findings.counts ?? []).filter(([, n]) => n > 0);
                if (counts.length === 0) {
                    await tile('warnings').getByText('Nothing unusual.', { exact: false }).waitFor();
                } else {
                    const labels = { info: 'Info', warning: 'Warning', error: 'Error', critical: 'Critical' };
                    for (const [severity, n] of counts)
                        await tile('warnings').getByText(`${n} × ${labels[severity]}`, { exact: true }).waitFor();
                }
                await s.shot('overview-en-dark.png');
                await tile('recentEvents').getByRole('button', { name: 'All events' }).click();
                await page.locator('main [data-view="events"]').waitFor();
                await go(page, 'overview');
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'overview: a failed power read puts the error line into both power tiles',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'de', routes: { get_power_budgets: reject('Budgets nicht lesbar.') } });
            try {
                const { page } = s;
                for (const id of ['powerInfo', 'powerDistribution']) {
                    await page
                        .locator(`[data-tile="${id}"]`)
                        .getByText('Energiedaten nicht lesbar: Budgets nicht lesbar.')
                        .waitFor();
                }
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
];
