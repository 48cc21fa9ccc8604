// @ts-check
// The Events view against the real program: the events of a plug-in and a removal (the
// fixture file re-written while the program runs), then event frames put into the
// page's events channel for the filters, search, pause, loss lines and the 200-event
// buffer.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { HOSTILE_TEXT, defaultBus, device, registry, hub } from './registry.mjs';
import { openPage, pressMod, push, useTheme, waitForAnswer } from './views-common.mjs';

const TEXTS = {
    de: {
        label: 'Ereignisse',
        empty: 'Noch keine Ereignisse in dieser Sitzung',
        connected: 'Angeschlossen',
        disconnected: 'Getrennt',
        reconnected: 'Wiederverbunden',
        noMatch: 'Kein Treffer',
        reset: 'Filter zurücksetzen',
        pause: 'Anzeige pausieren',
        resume: 'Anzeige fortsetzen',
        clear: 'Feed leeren',
        search: 'Ereignisse filtern',
        paused0: 'Anzeige pausiert — keine neuen Ereignisse seit der Pause. Beim Fortsetzen erscheinen sie in der Liste.',
        paused2: 'Anzeige pausiert — 2 neue Ereignisse seit der Pause. Beim Fortsetzen erscheinen sie in der Liste.',
        count: (a, b) => `${a} von ${b} · Puffer 200`,
        evicted:
            /^1 ältere Ereignisse wurden aus dem Sitzungspuffer verdrängt\. 3 Ereignisse erreichten die Anzeige nicht, weil sie zu schnell kamen\. Das dauerhafte Protokoll liefert der Export „Ereignisprotokoll“\.$/,
        gone: 'Das Gerät ist nicht mehr angeschlossen; Details gibt es nur für angeschlossene Geräte',
        reconnectDetail: 'nach 1.2 s an einem anderen Port',
    },
    en: {
        label: 'Events',
        empty: 'No events in this session yet',
        connected: 'Connected',
        disconnected: 'Disconnected',
        reconnected: 'Reconnected',
        noMatch: 'No match',
        reset: 'Reset filters',
        pause: 'Pause display',
        resume: 'Resume display',
        clear: 'Clear feed',
        search: 'Filter events',
        paused0: 'Display paused — no new events since pausing. They appear in the list on resume.',
        paused2: 'Display paused — 2 new events since pausing. They appear in the list on resume.',
        count: (a, b) => `${a} of ${b} · buffer 200`,
        evicted:
            /^1 older events were evicted from the session buffer\. 3 events did not reach the display because they arrived too quickly\. The permanent log is provided by the “Event log” export\.$/,
        gone: 'The device is no longer connected; details are only available for connected devices',
        reconnectDetail: 'after 1.2 s on a different port',
    },
};

const view = (page) => page.locator('main [data-view="events"]');

let nextId = 1_000_000;
export function deviceEvent(over = {}) {
    nextId += 1;
    return {
        id: nextId,
        timestampUtcMs: Date.now(),
        kind: 'deviceConnected',
        stableId: null,
        displayName: `Gerät ${nextId}`,
        portKey: { controllerId: 'c1', portChain: [4, 1] },
        detail: { connect: { speed: 'highSpeed' } },
        ...over,
    };
}

const eventFrame = (events, droppedCount = 0) => ({ sentAtMs: Date.now(), events, droppedCount });

/** The default bus with one more device on the hub's free port. */
const busWithExtra = () =>
    registry(
        [
            device({
                vendor: 'Logitech',
                product: 'USB Keyboard',
                serial: null,
                vid: 0x046d,
                pid: 0xc31c,
                interfaceClass: [3, 1, 1],
                speed: 'low',
                bcdUsb: 0x0110,
            }),
            hub({ speed: 'high' }, [
                device({ vendor: 'SanDisk', product: 'Ultra Fit', serial: '4C530001230101104512', vid: 0x0781, pid: 0x5583 }),
                device({
                    vendor: HOSTILE_TEXT,
                    product: HOSTILE_TEXT,
                    serial: 'HOSTILE01',
                    vid: 0x1234,
                    pid: 0x5678,
                    interfaceClass: [0xff, 0, 0],
                }),
                device({ vendor: 'Plugged', product: 'Plugged Stick', serial: 'PLUG0001', vid: 0x0951, pid: 0x1666 }),
            ]),
            null,
        ],
        'default plus one',
    );

function mainPath(language, theme) {
    return {
        name: `events view (${language}, ${theme}): hot-plug, chips, search, pause, loss line, selection`,
        realOnly: true,
        async run(ctx) {
            const own = await ctx.program({ language });
            const t = TEXTS[language];
            const s = await openPage(ctx, { language, server: own });
            try {
                const { page } = s;
                await useTheme(page, theme);
                await pressMod(page, '7');
                await view(page).waitFor();
                assert.equal(await view(page).locator('h2').first().innerText(), t.label);
                await view(page).getByText(t.empty).waitFor();

                // a hot-plug: the program sees the re-written fixture and pushes the event
                // into the page's event channel, once that is subscribed
                await waitForAnswer(s, 'subscribe_events');
                own.setBus(busWithExtra());
                const plugged = view(page).locator('[data-event-row]', { hasText: 'Plugged Stick' });
                await plugged.first().waitFor({ timeout: 10000 });
                assert.match(await plugged.first().innerText(), new RegExp(t.connected));
                // once the snapshot holds the device, its row is a button that opens its details
                const button = view(page).locator('button[data-event-row]', { hasText: 'Plugged Stick' }).first();
                await button.waitFor({ timeout: 5000 });
                await button.click();
                assert.equal(await page.locator('aside h2').first().textContent(), 'Plugged Stick');
                // unplugged again: a second event; the first one can no longer be opened
                own.setBus(defaultBus());
                await plugged.nth(1).waitFor({ timeout: 10000 });
                assert.match(await plugged.first().innerText(), new RegExp(t.disconnected));
                await view(page).locator('div[data-event-row]', { hasText: 'Plugged Stick' }).nth(1).waitFor({ timeout: 5000 });
                assert.equal(await plugged.nth(1).getAttribute('title'), t.gone);

                // events with hostile names, a reconnect and a device that is gone
                const snapshot = (await own.ipc('get_bus_snapshot')).body;
                const hostileId = JSON.stringify(snapshot).includes('HOSTILE01')
                    ? (function find(node) {
                          if (node && typeof node === 'object') {
                              if (node.serialNumber === 'HOSTILE01') return node.stableId;
                              for (const v of Object.values(node)) {
                                  const f = find(v);
                                  if (f) return f;
                              }
                          }
                          return null;
                      })(snapshot)
                    : null;
                await push(
                    page,
                    'subscribe_events',
                    eventFrame([
                        deviceEvent({
                            displayName: HOSTILE_TEXT,
                            stableId: hostileId,
                            portKey: { controllerId: 'c1', portChain: [2, 3] },
                        }),
                        deviceEvent({
                            kind: 'deviceReconnected',
                            displayName: 'Dock Ethernet',
                            stableId: 'gone-device',
                            portKey: { controllerId: 'c1', portChain: [12, 3] },
                            detail: { reconnect: { gapMs: 1234, samePort: false } },
                        }),
                        deviceEvent({
                            kind: 'ejectVetoed',
                            displayName: 'Backup Disk',
                            stableId: null,
                            portKey: null,
                            detail: 'none',
                        }),
                    ]),
                );
                const rows = view(page).locator('[data-event-row]');
                await rows.filter({ hasText: 'Backup Disk' }).waitFor();
                // newest first: the frame's last event on top
                assert.match(await rows.first().innerText(), /Backup Disk/);
                assert.equal(await rows.filter({ hasText: 'Dock Ethernet' }).getAttribute('title'), t.gone);
                await rows.filter({ hasText: t.reconnectDetail }).waitFor();
                const hostileRow = rows.filter({ has: page.locator('[data-event-name]', { hasText: 'evil' }) }).first();
                assert.equal(await hostileRow.locator('[data-event-name]').textContent(), HOSTILE_TEXT);
                assert.equal(await page.locator('main b').count(), 0);
                assert.match(await hostileRow.innerText(), /\d\d:\d\d:\d\d\.\d{3}/);
                if (hostileId) {
                    await hostileRow.click();
                    assert.equal(await page.locator('aside h2').first().textContent(), HOSTILE_TEXT);
                }
                const total = await rows.count();

                // chips: one tone, a second click lifts it
                const chip = view(page).getByRole('button', { name: t.reconnected, exact: true });
                await chip.click();
                assert.equal(await chip.getAttribute('aria-pressed'), 'true');
                assert.equal(await rows.count(), 1);
                assert.equal(await view(page).locator('[data-count-line]').innerText(), t.count(1, total));
                await chip.click();
                assert.equal(await rows.count(), total);

                // search by port chain text and by name; Ctrl/⌘+F focuses the field
                await page.locator('main h2').first().click();
                await pressMod(page, 'f');
                const search = view(page).getByRole('searchbox', { name: t.search });
                assert.ok(await search.evaluate((el) => el === document.activeElement), 'search focused by the shortcut');
                await page.keyboard.type('2.3');
                // chains 2.3 (the injected event and the plugged stick's two) and 12.3
                const matched = await rows.allInnerTexts();
                assert.equal(matched.length, 4);
                assert.ok(
                    matched.every((r) => /Port 1?2\.3/.test(r)),
                    matched.join(' | '),
                );
                await search.fill('BACKUP');
                assert.equal(await rows.count(), 1);
                await search.fill('nothing like this');
                await view(page).getByText(t.noMatch).waitFor();
                await view(page).getByRole('button', { name: t.reset }).click();
                assert.equal(await rows.count(), total);
                assert.equal(await search.inputValue(), '');

                // pause: the list stands, new events are counted
                await view(page).getByRole('button', { name: t.pause }).click();
                await view(page).getByText(t.paused0).waitFor();
                await push(page, 'subscribe_events', eventFrame([deviceEvent(), deviceEvent()]));
                await view(page).getByText(t.paused2).waitFor();
                assert.equal(await rows.count(), total);
                await page.screenshot({ path: join(ctx.out, `events-paused-${language}-${theme}.png`), fullPage: true });
                await view(page).getByRole('button', { name: t.resume }).click();
                await rows.nth(total + 1).waitFor();

                // the buffer keeps 200; the evicted and the dropped are reported
                const have = total + 2;
                const fill = Array.from({ length: 200 - have + 1 }, () => deviceEvent());
                await push(page, 'subscribe_events', eventFrame(fill, 3));
                await view(page).locator('[data-loss-line]').waitFor();
                assert.match(await view(page).locator('[data-loss-line]').innerText(), t.evicted);
                assert.equal(await view(page).locator('[data-count-line]').innerText(), t.count(200, 200));
                // virtualised: far fewer rows exist than are listed
                assert.ok((await rows.count()) < 60, `rendered rows: ${await rows.count()}`);
                await page.screenshot({ path: join(ctx.out, `events-${language}-${theme}.png`), fullPage: true });

                // clearing empties the display
                await view(page).getByRole('button', { name: t.clear }).click();
                await view(page).getByText(t.empty).waitFor();
                assert.equal(await view(page).locator('[data-loss-line]').count(), 0);
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
                await own.stop();
            }
        },
    };
}

export const tests = [mainPath('de', 'light'), mainPath('en', 'dark')];
