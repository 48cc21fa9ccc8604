// @ts-check
// The shell's end-to-end checks. Each test gets the harness context: `launch(locale,
// language)` opens a fresh browser profile, `server` the page's address and token,
// `fake` whether the stand-in backend answers.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fixtureCounts } from './fixture.mjs';
import { busWithReader, defaultBus } from './registry.mjs';

const VIEWS = [
    ['overview', 'Übersicht', 'Overview'],
    ['devices', 'Geräte', 'Devices'],
    ['topology', 'Topologie', 'Topology'],
    ['power', 'Energie', 'Power'],
    ['traffic', 'Datenverkehr', 'Traffic'],
    ['history', 'Chronik', 'History'],
    ['events', 'Ereignisse', 'Events'],
    ['diagnostics', 'Diagnose', 'Diagnostics'],
    ['settings', 'Einstellungen', 'Settings'],
];

const TEXTS = {
    de: {
        devices: (n) => `${n} ${n === 1 ? 'Gerät' : 'Geräte'} verbunden`,
        bus: (c, h) => `${c} Controller / ${h} ${h === 1 ? 'Hub' : 'Hubs'}`,
        captureA: 'Capture: Stufe A · Systemzähler',
        palette: 'Befehlspalette',
        label: (v) => v[1],
    },
    en: {
        devices: (n) => `${n} ${n === 1 ? 'device' : 'devices'} connected`,
        bus: (c, h) => `${c} ${c === 1 ? 'controller' : 'controllers'} / ${h} ${h === 1 ? 'hub' : 'hubs'}`,
        captureA: 'Capture: Tier A · system counters',
        palette: 'Command palette',
        label: (v) => v[2],
    },
};

/** Asks the program over the bridge (only with a real server). */
async function bridge(server, command, args = {}) {
    const response = await fetch(`${server.origin}/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kalvera-Token': server.token },
        body: JSON.stringify(args),
    });
    assert.equal(response.status, 200, `${command} answered ${response.status}`);
    return response.json();
}

/** Devices, controllers and hubs of a bus, counted as the status bar counts them. */
function countBus(snapshot) {
    let devices = 0;
    let hubs = snapshot.controllers.length;
    const walk = (hub) => {
        for (const port of hub.ports) {
            if (!port.device) continue;
            devices += 1;
            if (port.device.childHub) {
                hubs += 1;
                walk(port.device.childHub);
            }
        }
    };
    for (const c of snapshot.controllers) walk(c.rootHub);
    return { devices, controllers: snapshot.controllers.length, hubs };
}

async function expectedState(ctx, language, server = ctx.server) {
    if (ctx.fake) return { language, counts: fixtureCounts };
    const answer = await bridge(server, 'ui_language');
    return { language: answer === 'de' ? 'de' : 'en', counts: countBus(await bridge(server, 'get_bus_snapshot')) };
}

/** Opens the page and waits until the shell shows the bus; answers the time to that first render. */
async function boot(ctx, browserLocale, language, server = ctx.server) {
    const session = await ctx.launch(browserLocale, language);
    const started = Date.now();
    const response = await session.page.goto(server.url, { waitUntil: 'commit' });
    await session.page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
    await session.page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor();
    return { ...session, response, firstRenderMs: Date.now() - started };
}

const text = (page, selector) => page.locator(selector).first().innerText();

function bootTest(language, browserLocale) {
    return {
        name: `boots in ${language === 'de' ? 'German' : 'English'} (browser ${browserLocale}) and shows the bus in the status bar`,
        async run(ctx) {
            // the real program takes its language from the system: a program of its own
            const own = ctx.fake ? null : await ctx.program({ language });
            const server = own ?? ctx.server;
            const want = await expectedState(ctx, language, server);
            assert.equal(want.language, language);
            const t = TEXTS[want.language];
            const s = await boot(ctx, browserLocale, language, server);
            try {
                const { page } = s;
                assert.equal(await page.evaluate(() => document.documentElement.lang), want.language);
                assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
                assert.equal(await text(page, 'header h1'), t.label(VIEWS[0]));
                assert.equal(await text(page, '[data-status="devices"]'), t.devices(want.counts.devices));
                assert.equal(await text(page, '[data-status="bus"]'), t.bus(want.counts.controllers, want.counts.hubs));
                if (ctx.fake) {
                    await page.locator('[data-status="capture"]', { hasText: t.captureA }).waitFor();
                    await page.locator('footer', { hasText: 'v1.0.0 · Fixture e2e-dock' }).waitFor();
                }
                if (!ctx.fake) {
                    // over the bridge the page takes the launch token out of the address bar
                    assert.equal(new URL(page.url()).hash, '');
                }
                // the font files load on use and are served
                await page.evaluate(() => document.fonts.ready);
                assert.ok(await page.evaluate(() => document.fonts.check('14px Inter')), 'Inter not loaded');
                await page.screenshot({ path: join(ctx.out, `shell-${want.language}.png`) });
                assert.deepEqual(s.problems, []);
                // the automatic update check: a build without an update address refuses it with its sentence
                assert.deepEqual(
                    s.rejected.filter((c) => c !== 'update_check'),
                    [],
                    'commands rejected at boot',
                );
                console.log(`    first render ${s.firstRenderMs} ms`);
            } finally {
                await s.close();
                await own?.stop();
            }
        },
    };
}

export const tests = [
    bootTest('de', 'de-DE'),
    bootTest('en', 'de-DE'),
    {
        name: 'the security policy header comes with the page',
        async run(ctx) {
            const response = await fetch(ctx.server.url.replace(/#.*$/, ''));
            const csp = response.headers.get('content-security-policy') ?? '';
            assert.match(csp, /^default-src 'self'; /);
            assert.match(csp, /frame-ancestors 'none'$/);
            assert.match(response.headers.get('content-type') ?? '', /^text\/html/);
        },
    },
    {
        name: 'the sidebar, the keyboard and the palette reach every view',
        async run(ctx) {
            const s = await boot(ctx, 'de-DE', 'de');
            try {
                const { page } = s;
                const want = await expectedState(ctx, 'de');
                const t = TEXTS[want.language];
                for (const view of VIEWS) {
                    await page.locator(`nav [data-nav="${view[0]}"]`).click();
                    await page.locator(`main [data-view="${view[0]}"]`).waitFor();
                    assert.equal(await text(page, 'header h1'), t.label(view));
                    assert.equal(await page.locator(`nav [data-nav="${view[0]}"]`).getAttribute('aria-current'), 'page');
                }
                await page.keyboard.press('Control+3');
                await page.locator('main [data-view="topology"]').waitFor();
                await page.keyboard.press('Control+,');
                await page.locator('main [data-view="settings"]').waitFor();

                await page.keyboard.press('Control+k');
                const palette = page.getByRole('dialog', { name: t.palette });
                await palette.waitFor();
                await page.screenshot({ path: join(ctx.out, `palette-${want.language}.png`) });
                await page.keyboard.type(want.language === 'de' ? 'ereig' : 'events');
                await page.keyboard.press('Enter');
                await palette.waitFor({ state: 'detached' });
                await page.locator('main [data-view="events"]').waitFor();

                // the status bar's device count leads to the device list
                await page.locator('[data-status="devices"]').click();
                await page.locator('main [data-view="devices"]').waitFor();

                // the shortcut sheet opens with Ctrl+/ and closes with Escape
                await page.keyboard.press('Control+/');
                await page.getByRole('dialog', { name: 'Tastaturkürzel' }).waitFor();
                // Tab stays inside the dialog
                for (let i = 0; i < 3; i++) {
                    await page.keyboard.press('Tab');
                    assert.ok(
                        await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null),
                        'focus left the dialog',
                    );
                }
                await page.keyboard.press('Escape');
                await page.getByRole('dialog', { name: 'Tastaturkürzel' }).waitFor({ state: 'detached' });

                // the collapsed sidebar is kept across a reload
                await page.keyboard.press('Control+b');
                await page.waitForFunction(() => localStorage.getItem('kalvera.sidebarCollapsed') === 'true');
                await page.reload();
                await page.locator('main [data-view="overview"]').waitFor();
                assert.equal(await page.locator('nav').evaluate((n) => n.getBoundingClientRect().width), 64);
                // collapsed, a view's name shows as a tooltip beside its icon
                await page.locator('nav [data-nav="power"]').hover();
                await page.getByRole('tooltip', { name: 'Energie' }).waitFor();
                await page.screenshot({ path: join(ctx.out, 'sidebar-collapsed.png') });
                assert.deepEqual(s.problems, []);
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'the theme switch applies at once and survives a reload',
        async run(ctx) {
            const s = await boot(ctx, 'en-GB', 'en');
            try {
                const { page } = s;
                const surface = () => page.evaluate(() => getComputedStyle(document.querySelector('nav')).backgroundColor);
                assert.equal(await surface(), 'rgb(18, 21, 26)');
                await page.getByRole('button', { name: /^(Light theme|Helles Design)$/ }).click();
                assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
                assert.equal(await surface(), 'rgb(255, 255, 255)');
                await page.screenshot({ path: join(ctx.out, 'shell-light.png') });
                const configAnswered = ctx.fake
                    ? null
                    : page.waitForResponse((r) => new URL(r.url()).pathname === '/ipc/get_config');
                await page.reload();
                await page.locator('main [data-view="overview"]').waitFor();
                await page.locator('footer', { hasText: /\d/ }).waitFor();
                // the configuration, loaded after the first bus read, keeps the saved choice
                if (ctx.fake) await page.waitForFunction(() => window.__kalveraFake.calls().includes('get_config'));
                else await configAnswered;
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
                assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
            } finally {
                await s.close();
            }
        },
    },
    {
        name: 'a hot-plug in the program updates the counts without a reload',
        realOnly: true,
        async run(ctx) {
            const program = await ctx.program({ language: 'de' });
            const s = await boot(ctx, 'de-DE', 'de', program);
            try {
                const { page } = s;
                await page.evaluate(() => {
                    window.__sameDocument = true;
                });
                assert.equal(await text(page, '[data-status="devices"]'), '4 Geräte verbunden');
                // a card reader is plugged into the free root port, then pulled again
                program.setBus(busWithReader());
                await page.locator('[data-status="devices"]', { hasText: '5 Geräte verbunden' }).waitFor({ timeout: 10000 });
                assert.equal(await text(page, '[data-status="bus"]'), '1 Controller / 2 Hubs');
                program.setBus(defaultBus());
                await page.locator('[data-status="devices"]', { hasText: '4 Geräte verbunden' }).waitFor({ timeout: 10000 });
                assert.equal(await page.evaluate(() => window.__sameDocument), true);
                assert.deepEqual(s.problems, []);
                assert.deepEqual(
                    s.rejected.filter((c) => c !== 'update_check'),
                    [],
                );
            } finally {
                await s.close();
                await program.stop();
            }
        },
    },
    {
        name: 'a hot-plug updates the counts without a reload',
        fakeOnly: true,
        async run(ctx) {
            const s = await boot(ctx, 'de-DE', 'de');
            try {
                const { page } = s;
                await page.evaluate(() => {
                    window.__sameDocument = true;
                });
                await page.evaluate(() => window.__kalveraFake.hotplug('Card Reader'));
                await page.locator('[data-status="devices"]', { hasText: '5 Geräte verbunden' }).waitFor({ timeout: 5000 });
                assert.equal(await text(page, '[data-status="bus"]'), '1 Controller / 2 Hubs');
                assert.equal(await page.evaluate(() => window.__sameDocument), true);
                const calls = await page.evaluate(() => window.__kalveraFake.calls());
                // boot order: language first, then the first bus read, app info and the live channels
                assert.deepEqual(calls.slice(0, 3), ['ui_language', 'set_view_visibility', 'demo_stage']);
                assert.deepEqual(
                    calls.filter((c) => ['get_bus_snapshot', 'get_app_info', 'subscribe_snapshots'].includes(c)),
                    ['get_bus_snapshot', 'get_app_info', 'subscribe_snapshots'],
                );
                assert.ok(calls.indexOf('get_config') > calls.indexOf('get_bus_snapshot'));
                assert.equal(calls.filter((c) => c === 'perf_mark_interactive').length, 1);
            } finally {
                await s.close();
            }
        },
    },
];
