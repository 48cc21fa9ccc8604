// @ts-check
// What the overview, topology and power tests share: a program of their own on a
// chosen bus, a browser on it, and a record of the commands the page sends.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { HOSTILE_TEXT, device, hub, registry } from './registry.mjs';
import { answeredCommands } from './views-common.mjs';

export { HOSTILE_TEXT };

/** A battery that charges and a USB-PD adapter offering 5, 9, 15 and 20 V, the 20 V offer chosen. */
export function powerEntries({ battery = true } = {}) {
    const option = (mv, ma, id) => ({
        dict: { Class: 'IOPortFeaturePowerSourceOptionFixed', 'Voltage (mV)': mv, 'Max Current (mA)': ma, UUID: id },
    });
    /** @type {import('./registry.mjs').RegistryEntry[]} */
    const entries = [
        {
            class: 'AppleSmartBattery',
            name: 'AppleSmartBattery',
            path: 'IOService:/AppleSmartBattery',
            props: battery
                ? {
                      BatteryInstalled: true,
                      ExternalConnected: true,
                      IsCharging: true,
                      Voltage: 12480,
                      Amperage: 1500,
                      CurrentCapacity: 80,
                      MaxCapacity: 100,
                  }
                : { BatteryInstalled: false, ExternalConnected: true },
        },
    ];
    if (battery) {
        entries.push({
            class: 'IOPortFeaturePowerSource',
            name: 'PowerSource',
            path: 'IOService:/PowerSource',
            props: {
                PowerSourceName: 'USB-PD',
                Priority: 1,
                WinningPowerSourceOption: {
                    dict: { 'Voltage (mV)': 20000, 'Max Current (mA)': 3000, 'Max Power (mW)': 60000, UUID: 'o20' },
                },
                PowerSourceOptions: {
                    array: [
                        option(15000, 3000, 'o15'),
                        option(5000, 3000, 'o5'),
                        option(20000, 3000, 'o20'),
                        option(9000, 3000, 'o9'),
                    ],
                },
            },
        });
    }
    return entries;
}

/**
 * The views' bus: a keyboard, a self-powered hub with a stick, the hostile device and a free
 * port, a bus-powered hub whose two devices declare more than it may hand on, and a root port
 * that is free unless `extra` is given.
 */
export function viewsBus({ battery = true, extra = null } = {}) {
    const doc = registry(
        [
            device({
                vendor: 'Logitech',
                product: 'USB Keyboard',
                serial: null,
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
                null,
            ]),
            hub({ speed: 'high', selfPowered: false, product: 'Travel Hub', maxPowerMa: 100 }, [
                device({ product: 'Lamp', interfaceClass: [0xff, 0, 0], maxPowerMa: 500 }),
                device({ product: 'Fan', interfaceClass: [0xff, 0, 0], maxPowerMa: 500 }),
            ]),
            extra,
        ],
        'views',
    );
    doc.root.children.push(...powerEntries({ battery }));
    return doc;
}

/**
 * Starts a program on the bus and a browser on the page; records commands and their arguments.
 * `init` runs in the page before its own scripts.
 */
export async function open(ctx, { language = 'de', theme = 'dark', bus = viewsBus(), routes = {}, init = undefined } = {}) {
    const program = await ctx.program({ language, bus });
    let s;
    try {
        s = await ctx.launch(language === 'de' ? 'de-DE' : 'en-GB', language);
    } catch (e) {
        await program.stop();
        throw e;
    }
    const commands = [];
    s.page.on('request', (r) => {
        const url = new URL(r.url());
        if (!url.pathname.startsWith('/ipc/')) return;
        let args;
        try {
            args = JSON.parse(r.postData() ?? 'null');
        } catch {
            args = r.postData();
        }
        commands.push({ cmd: url.pathname.slice(5), args });
    });
    const answered = answeredCommands(s.page);
    for (const [cmd, handler] of Object.entries(routes)) await s.page.route(`**/ipc/${cmd}`, handler);
    if (init) await s.page.addInitScript(init);
    try {
        await s.page.goto(program.url, { waitUntil: 'commit' });
        await s.page.locator('main [data-view="overview"]').waitFor({ timeout: 15000 });
        // the theme as a user picks it: the header's switch, kept in the configuration
        const current = await s.page.evaluate(() => document.documentElement.dataset.theme);
        if (current !== theme) {
            await s.page.getByRole('button', { name: /^(Light theme|Helles Design|Dark theme|Dunkles Design)$/ }).click();
            await s.page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        }
    } catch (e) {
        const shown = await s.page
            .locator('body')
            .innerText()
            .catch(() => '');
        await s.close();
        await program.stop();
        throw new Error(`${e.message}\n    page problems: ${s.problems.join(' | ')}\n    page text: ${shown.slice(0, 400)}`, {
            cause: e,
        });
    }
    return {
        ...s,
        program,
        commands,
        answered,
        calls: (cmd) => commands.filter((c) => c.cmd === cmd),
        shot: (name) => s.page.screenshot({ path: join(ctx.out, name), fullPage: true }),
        close: async () => {
            await s.close();
            await program.stop();
        },
    };
}

/** Goes to a view through the sidebar. */
export async function go(page, view) {
    await page.locator(`nav [data-nav="${view}"]`).click();
    await page.locator(`main [data-view="${view}"]`).waitFor();
}

/** A rejection as the program's bridge sends it. */
export const reject = (sentence) => (route) =>
    route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(sentence) });

/** The hostile text is shown as text: no element made of it, its characters intact. */
export async function assertHostileAsText(page, scope) {
    assert.equal(await page.locator(`${scope} b`).count(), 0, `markup from a device string in ${scope}`);
    const texts = await page.locator(scope).evaluate((root) => {
        const out = [];
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        while (walker.nextNode())
            if (walker.currentNode.textContent.includes('<b>x</b>')) out.push(walker.currentNode.textContent);
        for (const el of root.querySelectorAll('[title],[aria-label]')) {
            for (const a of ['title', 'aria-label']) {
                const v = el.getAttribute(a);
                if (v && v.includes('<b>x</b>')) out.push(v);
            }
        }
        return out;
    });
    assert.ok(texts.length > 0, `the hostile name is not shown in ${scope}`);
    // the program drops direction controls from device strings; markup, quotes and the ampersand stay
    const cleaned = HOSTILE_TEXT.replace(/[\u202A-\u202E\u2066-\u2069\u200E\u200F]/g, '');
    for (const t of texts) {
        assert.ok(t.includes(HOSTILE_TEXT) || t.includes(cleaned), `hostile text changed in ${scope}: ${JSON.stringify(t)}`);
    }
}

/** Waits until the page has sent a command with these arguments. */
export async function waitForCommand(session, cmd, args, timeout = 5000) {
    const started = Date.now();
    const same = (c) => c.cmd === cmd && (args === undefined || JSON.stringify(c.args) === JSON.stringify(args));
    while (!session.commands.some(same)) {
        if (Date.now() - started > timeout) throw new Error(`${cmd} ${JSON.stringify(args)} was not sent`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

/**
 * A power history answer as the program gives it for a window of `days` days at hour
 * resolution: charge points with a gap of a day, states of two devices, declared changes.
 */
export function recordedHistory(toMs, days = 30) {
    const hour = 3_600_000;
    const fromMs = toMs - days * 24 * hour;
    const charge = [];
    for (let t = fromMs + hour; t < toMs; t += hour) {
        if (t > fromMs + 10 * 24 * hour && t < fromMs + 11 * 24 * hour) continue;
        const avg = Math.round(15000 * Math.sin(t / (5 * hour)));
        charge.push({
            tsMs: t,
            avgMw: avg,
            minMw: avg - 800,
            maxMw: avg + 800,
            sampleCount: 60,
            quality: 'measured',
            source: 'io_registry_battery',
        });
    }
    const devices = [
        { deviceId: 'aaaa000000000001', name: 'Ultra Fit' },
        { deviceId: 'aaaa000000000002', name: HOSTILE_TEXT },
    ];
    const dStates = [];
    for (const d of devices) {
        const states = ['d0', 'd3', 'd0', 'd2', 'unknown', 'd1'];
        for (let i = 0; i < 60; i++) {
            const from = fromMs - 2 * hour + i * 12 * hour;
            dStates.push({
                deviceId: d.deviceId,
                state: states[i % states.length],
                fromMs: from,
                toMs: from + (i % 7 === 0 ? 0 : 11 * hour),
                quality: 'reported',
                source: 'io_registry_usb',
            });
        }
    }
    const declaredChanges = devices.map((d, i) => ({
        deviceId: d.deviceId,
        tsMs: fromMs + (i + 5) * 24 * hour,
        fromMa: 100,
        toMa: 500,
        quality: 'reported',
        source: 'config_descriptor',
    }));
    return {
        resolution: 'hour',
        gapMs: hour,
        truncated: false,
        charge,
        dStates,
        declaredChanges,
        devices,
        rawSinceMs: toMs - 2 * 24 * hour,
    };
}
