// @ts-check
// The power view as a user meets it on the real program: system tiles, the adapter's
// contract and offer, hub budgets, system details and the history card.
import assert from 'node:assert/strict';
import { assertHostileAsText, go, open, recordedHistory, reject, viewsBus, waitForCommand } from './busViews.mjs';

export const tests = [
    {
        name: 'power: battery, adapter offer, hub budgets and details; leaving takes the signal back (German, light)',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'de', theme: 'light' });
            try {
                const { page } = s;
                await go(page, 'power');
                const view = page.locator('main [data-view="power"]');
                await view
                    .getByText('Kalvera liest unter macOS weder Spannung noch Strom einzelner Ports aus.', { exact: false })
                    .waitFor();
                await view.getByText('Ladestand').waitFor();
                await view.getByText('80 %', { exact: true }).waitFor();
                await view.getByText('lädt', { exact: true }).first().waitFor();
                assert.equal(await view.getByText('lädt', { exact: true }).count(), 2);
                await view.getByText('verbunden', { exact: true }).waitFor();
                // the adapter: contract and offer sorted by voltage, the 20 V offer chosen
                await view.getByText('Netzteil · USB Power Delivery').waitFor();
                await view.getByText('ausgehandelt', { exact: true }).waitFor();
                await view.getByText('20,0 V', { exact: true }).waitFor();
                await view.getByText('3,00 A', { exact: true }).waitFor();
                await view.getByText('60,0 W', { exact: true }).waitFor();
                const pdos = await view.locator('[data-pdo]').allInnerTexts();
                assert.deepEqual(
                    pdos.map((t) => t.replace(/\s+/g, ' ').trim()),
                    [
                        'PDO 1 5,0 V · 3,00 A · 15,0 W',
                        'PDO 2 9,0 V · 3,00 A · 27,0 W',
                        'PDO 3 15,0 V · 3,00 A · 45,0 W',
                        'PDO 4 20,0 V · 3,00 A · 60,0 W gewählt',
                    ],
                );
                // hub budgets: the bus-powered travel hub is overbooked, which the header and a note say
                await view.getByText('Budget je Hub').waitFor();
                await view.getByText('überbucht').first().waitFor();
                await view.getByText(/^\d+ Hubs? über dem Budget$/).waitFor();
                await view.getByText('Eine Auslastung über 100 % heißt nicht zwangsläufig', { exact: false }).waitFor();
                const meter = view.getByRole('meter', { name: 'Budget-Auslastung' }).first();
                assert.equal(await meter.getAttribute('aria-valuemin'), '0');
                await view.getByText('Systemdetails').waitFor();
                await view.getByText('12,48 V').waitFor();
                // the history card asks for the last 24 hours
                await waitForCommand(s, 'power_history');
                const ask = s.calls('power_history')[0].args;
                assert.equal(ask.toMs - ask.fromMs, 86_400_000);
                assert.equal(await view.getByRole('button', { name: '24 h' }).getAttribute('aria-pressed'), 'true');
                await view.getByText('Auflösung: Minuten').waitFor();
                await waitForCommand(s, 'set_view_visibility', { view: 'power', visible: true });
                await page.waitForTimeout(300);
                await s.shot('power-de-light.png');

                // the range buttons ask again
                await view.getByRole('button', { name: '1 h' }).click();
                await view.getByText('Auflösung: Einzelproben').waitFor();
                const last = s.calls('power_history').at(-1).args;
                assert.equal(last.toMs - last.fromMs, 3_600_000);

                // leaving for a view without the power tile takes the signal back
                const before = s.calls('set_view_visibility').length;
                await go(page, 'events');
                await waitForCommand(s, 'set_view_visibility', { view: 'power', visible: false });
                assert.ok(s.calls('set_view_visibility').length > before);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'power: without a battery the fields stay empty and the note says why (English, dark)',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'en', theme: 'dark', bus: viewsBus({ battery: false }) });
            try {
                const { page } = s;
                await go(page, 'power');
                const view = page.locator('main [data-view="power"]');
                await view.getByText('This system has no battery.', { exact: false }).waitFor();
                assert.equal(await view.getByText('Power adapter · USB Power Delivery').count(), 0);
                await view.getByText('Charge level').waitFor();
                await view.getByText('Budget per hub').waitFor();
                await view.getByText('There are no values for this range.', { exact: false }).waitFor();
                await page.waitForTimeout(300);
                await s.shot('power-en-dark.png');
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'power: a failed read replaces the view; a failed history only the card',
        realOnly: true,
        async run(ctx) {
            const s = await open(ctx, { language: 'de', routes: { get_system_power: reject('Keine Energiedaten.') } });
            try {
                const { page } = s;
                await go(page, 'power');
                const view = page.locator('main [data-view="power"]');
                await view.getByText('Energiedaten nicht lesbar').waitFor();
                await view.getByText('Keine Energiedaten.').waitFor();
                assert.equal(await view.getByText('Verlauf', { exact: true }).count(), 0);
                assert.equal(await view.getByRole('button', { name: 'Exportieren' }).count(), 0);
                await page.unroute('**/ipc/get_system_power');
                await page.route(
                    '**/ipc/power_history',
                    reject('Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.'),
                );
                await go(page, 'events');
                await go(page, 'power');
                await view.getByText('Budget je Hub').waitFor();
                await view.getByText('Verlauf nicht lesbar').waitFor();
                await view.getByText('diese Sitzung läuft im Notbetrieb.', { exact: false }).waitFor();
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'power: 30 days of history draw the chart with gaps, the state lanes and change marks',
        realOnly: true,
        async run(ctx) {
            let answered = 0;
            const s = await open(ctx, {
                language: 'en',
                theme: 'dark',
                routes: {
                    power_history: async (route) => {
                        const { toMs } = JSON.parse(route.request().postData());
                        answered += 1;
                        await route.fulfill({
                            status: 200,
                            contentType: 'application/json',
                            body: JSON.stringify(recordedHistory(toMs, 30)),
                        });
                    },
                },
            });
            try {
                const { page } = s;
                await go(page, 'power');
                const view = page.locator('main [data-view="power"]');
                await view.getByRole('button', { name: '30 d' }).click();
                await page.waitForFunction(
                    () => document.querySelector('[aria-label="History of the charge/discharge power"] svg path') !== null,
                );
                await view.getByText('Resolution: Hours').waitFor();
                const lanes = view.getByRole('group', { name: /^Power states of / });
                assert.equal(await lanes.count(), 2);
                await view.locator('[data-state="unknown"]').first().waitFor();
                assert.match(await view.locator('[data-state="unknown"]').first().getAttribute('title'), /^UNKNOWN\n/);
                const marks = view.getByRole('img', { name: /^Declared maximum changed: 100 mA → 500 mA/ });
                assert.equal(await marks.count(), 2);
                await view.getByText('They go back to', { exact: false }).waitFor();
                // the hostile device name is text in its lane, its tooltip and its group name
                await assertHostileAsText(page, 'main [data-view="power"]');
                // the chart's tooltip over a gap and over a point
                const chart = view.getByRole('img', { name: 'History of the charge/discharge power' });
                const box = await chart.boundingBox();
                await page.mouse.move(box.x + 56 + (box.width - 72) * 0.35, box.y + box.height / 2);
                await page.waitForTimeout(200);
                await s.shot('power-history-en-dark.png');
                assert.ok(answered >= 2);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
];
