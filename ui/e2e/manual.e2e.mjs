// @ts-check
// The manual window and its printable form against the real program: F1, the header button and the
// palette open it, the PDF button meets the program's answer over the bridge (no desktop window), and
// the document the page sends prints to a PDF with a printed page per manual page.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser } from './harness.mjs';
import { HOSTILE_TEXT, device, hub, registry } from './registry.mjs';

const bus = () =>
    registry([
        device({ vendor: 'SanDisk', product: 'Ultra Fit', serial: '4C530001230101104512', vid: 0x0781, pid: 0x5583 }),
        hub({}, [device({ vendor: HOSTILE_TEXT, product: HOSTILE_TEXT, serial: 'HOSTILE01', vid: 0x1234, pid: 0x5678 }), null]),
    ]);

const TEXTS = {
    de: {
        title: 'Handbuch',
        header: 'Handbuch',
        pdf: 'Als PDF öffnen',
        close: 'Handbuch schließen',
        failed: 'Das PDF ist nicht entstanden: ',
        palette: 'Befehlspalette',
        action: 'Handbuch öffnen',
        theme: /^(Helles Design|Dunkles Design)$/,
    },
    en: {
        title: 'Manual',
        header: 'Manual',
        pdf: 'Open as PDF',
        close: 'Close manual',
        failed: 'The PDF could not be created: ',
        palette: 'Command palette',
        action: 'Open manual',
        theme: /^(Light theme|Dark theme)$/,
    },
};

async function open(ctx, language, theme, env = {}) {
    const program = await ctx.program({ bus: bus(), language, env });
    const s = await ctx.launch(language === 'de' ? 'de-DE' : 'en-GB', language);
    const builderLoads = [];
    s.page.on('request', (r) => {
        if (/\/assets\/manualHtml-[^/]*\.js$/.test(new URL(r.url()).pathname)) builderLoads.push(r.url());
    });
    await s.page.goto(program.url);
    await s.page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 20000 });
    if ((await s.page.evaluate(() => document.documentElement.dataset.theme)) !== theme) {
        await s.page.getByRole('button', { name: TEXTS[language].theme }).click();
        await s.page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    }
    return {
        program,
        page: s.page,
        s,
        builderLoads,
        close: async () => {
            await s.close();
            await program.stop();
        },
    };
}

async function goTo(page, view) {
    await page.locator(`[data-nav="${view}"]`).click();
    await page.locator(`main [data-view="${view}"]`).waitFor();
}

const shownPage = (dialog) => dialog.getAttribute('data-manual-page');
const focusInDialog = (page) => page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null);
const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** Counts the printed pages of a PDF file's bytes. */
function pdfPageCount(bytes) {
    const text = Buffer.from(bytes).toString('latin1');
    const counts = [...text.matchAll(/\/Type\s*\/Pages\b[^>]*?\/Count\s+(\d+)/g)].map((m) => Number(m[1]));
    if (counts.length > 0) return Math.max(...counts);
    return (text.match(/\/Type\s*\/Page\b(?!s)/g) ?? []).length;
}

/** Prints `html` the way the program does: in a page that runs no script, to A4. */
async function printWithoutScript(html) {
    // A browser of its own, with the project's fonts like every other.
    const browser = await startBrowser();
    try {
        const context = await browser.newContext({ javaScriptEnabled: false });
        const page = await context.newPage();
        const outside = [];
        page.on('request', (r) => {
            if (!r.url().startsWith('data:') && r.url() !== 'about:blank') outside.push(r.url());
        });
        await page.setContent(html, { waitUntil: 'load' });
        const fonts = await page.evaluate(() => document.fonts.check("12px 'Inter'"));
        const folder = await page.evaluate(() => document.querySelector('.folder code')?.textContent ?? null);
        const pdf = await page.pdf({ format: 'A4', printBackground: true, preferCSSPageSize: true });
        return { pdf, outside, fonts, folder };
    } finally {
        await browser.close();
    }
}

export const tests = [
    {
        name: 'manual: F1, header button, palette, pages, Escape and the PDF over the bridge (German, light)',
        realOnly: true,
        async run(ctx) {
            // the configuration lives under a folder whose name holds markup characters
            const configHome = mkdtempSync(join(tmpdir(), 'kalvera <b>x<b>&"\'-'));
            const t = await open(ctx, 'de', 'light', { XDG_CONFIG_HOME: configHome });
            try {
                const { page, program } = t;
                const x = TEXTS.de;
                const dialog = page.getByRole('dialog', { name: x.title });

                // F1 in the Power view opens its page; F1 again closes
                await goTo(page, 'power');
                await page.keyboard.press('F1');
                await dialog.waitFor();
                assert.equal(await shownPage(dialog), 'power');
                assert.equal(await dialog.locator('[data-manual-nav="power"]').getAttribute('aria-current'), 'page');
                assert.equal(await dialog.locator('[aria-current="page"]').count(), 1);
                assert.equal(await dialog.locator('[data-manual-nav]').count(), 15);
                await page.keyboard.press('F1');
                await dialog.waitFor({ state: 'detached' });

                // F1 also works out of a search field; Escape closes and gives the focus back
                await goTo(page, 'devices');
                const search = page.locator('main input[type="search"]').first();
                await search.focus();
                await page.keyboard.press('F1');
                await dialog.waitFor();
                assert.equal(await shownPage(dialog), 'devices');
                assert.ok(await focusInDialog(page), 'focus not in the manual');
                for (let i = 0; i < 20; i++) {
                    await page.keyboard.press('Tab');
                    assert.ok(await focusInDialog(page), 'focus left the manual');
                }
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });
                const focusBack = await search.evaluate((el) => el === document.activeElement);
                assert.ok(focusBack, 'focus did not return to the search field');

                // the header button opens the open view's page; the navigation moves between pages
                await goTo(page, 'topology');
                const headerButton = page.locator('header').getByRole('button', { name: x.header, exact: true });
                assert.equal(
                    await headerButton.getAttribute('title'),
                    'Hilfe zur offenen Ansicht, dazu Datenherkunft, Rechte und Ablageorte (F1)',
                );
                await headerButton.click();
                await dialog.waitFor();
                assert.equal(await shownPage(dialog), 'topology');
                for (const id of ['keys', 'quality', 'start', 'history']) {
                    const nav = dialog.locator(`[data-manual-nav="${id}"]`);
                    await nav.click();
                    assert.equal(await shownPage(dialog), id);
                    assert.equal(await nav.getAttribute('aria-current'), 'page');
                    const heading = dialog.locator('article h3').first();
                    if ((await heading.count()) > 0) {
                        assert.equal(await heading.innerText(), await nav.innerText());
                        assert.equal(await dialog.locator('[data-manual-content]').evaluate((el) => el.scrollTop), 0);
                    }
                }
                // the window's footer: the name, the version from the program, the credit
                const info = await program.ipc('get_app_info');
                const footer = await dialog.locator('footer').innerText();
                assert.ok(footer.startsWith(`Kalvera · ${info.body.version} · `), footer);
                await dialog.getByRole('button', { name: x.close, exact: true }).click();
                await dialog.waitFor({ state: 'detached' });

                // the palette's action opens the first page whatever was shown last
                await page.keyboard.press('Control+k');
                const palette = page.getByRole('dialog', { name: x.palette });
                await palette.waitFor();
                await page.keyboard.type(x.action);
                await page.keyboard.press('Enter');
                await palette.waitFor({ state: 'detached' });
                await dialog.waitFor();
                assert.equal(await shownPage(dialog), 'start');

                // the files page names the program's folder from the configuration path (once the page has its text)
                await dialog.locator('[data-manual-nav="files"]').click();
                const config = await program.ipc('get_config');
                const withText = (await dialog.locator('article').count()) > 0;
                let folder = null;
                if (withText) {
                    const folderLine = await dialog.locator('[data-manual-folder]').innerText();
                    folder = await dialog.locator('[data-manual-folder] code').innerText();
                    assert.equal(folderLine, `Alles davon unter ${folder}.`);
                    const inHome = config.body.path.startsWith(`${folder}/`) && folder.startsWith(configHome);
                    assert.ok(inHome, `${folder} / ${config.body.path}`);
                }
                await page.screenshot({ path: join(ctx.out, 'manual-de-light.png') });

                // PDF over the bridge: the program's own sentence in the error line; the builder loads once
                const sentence = (await program.ipc('open_manual_pdf', { html: '<p>x</p>' })).body;
                assert.equal(typeof sentence, 'string');
                assert.match(sentence, /Fenster/);
                const sent = [];
                await page.route('**/ipc/open_manual_pdf', async (route) => {
                    sent.push(JSON.parse(route.request().postData()).html);
                    await route.continue();
                });
                const pdfButton = dialog.getByRole('button', { name: x.pdf });
                assert.equal(
                    await pdfButton.getAttribute('title'),
                    'Schreibt das ganze Handbuch als PDF in den Datenordner und übergibt es dem Betriebssystem',
                );
                const alert = dialog.getByRole('alert');
                for (let attempt = 1; attempt <= 2; attempt++) {
                    await pdfButton.click();
                    await alert.waitFor();
                    assert.equal(await alert.innerText(), `${x.failed}${sentence}`);
                    assert.equal(await pdfButton.isEnabled(), true);
                    assert.equal(sent.length, attempt);
                }
                assert.equal(t.builderLoads.length, 1, t.builderLoads.join(' '));
                assert.ok(t.s.rejected.includes('open_manual_pdf'));
                // still usable
                await dialog.locator('[data-manual-nav="about"]').click();
                assert.equal(await shownPage(dialog), 'about');
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });

                // the document sent: self-contained, in the page language, with the folder line and the version
                const html = sent[0];
                assert.ok(html.startsWith('<!DOCTYPE html>') && html.includes('<html lang="de">'));
                assert.ok(!/<script/i.test(html), 'the document holds a script');
                assert.ok(html.includes(`<tr><th>Fassung</th><td>${info.body.version}</td></tr>`));
                const sections = (html.match(/<section class="page"/g) ?? []).length;
                if (folder !== null) {
                    assert.ok(html.includes(`<code>${escapeHtml(folder)}</code>`));
                }
                for (const family of ['Inter', 'JetBrains Mono']) {
                    const data = 'src:url\\(data:font/woff2;base64,[A-Za-z0-9+/]{1000,}';
                    assert.match(html, new RegExp(`@font-face\\{font-family:'${family}';[^}]*${data}`));
                }
                writeFileSync(join(ctx.out, 'manual.html'), html);

                // printed without script: cover, contents and a printed page for each manual page
                const printed = await printWithoutScript(html);
                writeFileSync(join(ctx.out, 'manual.pdf'), printed.pdf);
                assert.deepEqual(printed.outside, [], 'the document asked for something outside itself');
                assert.equal(printed.fonts, true, 'the embedded type face is not used');
                assert.equal(printed.folder, folder, 'the folder is not printed literally');
                const pages = pdfPageCount(printed.pdf);
                assert.ok(pages >= 2 + sections, `${pages} printed pages for ${sections} manual pages`);
                if (sections === 15) assert.ok(pages >= 17, `${pages} printed pages`);
                assert.deepEqual(t.s.problems, []);
            } finally {
                await t.close();
                rmSync(configHome, { recursive: true, force: true });
            }
        },
    },
    {
        name: 'manual: English, dark, F1 on the overview and the PDF refused without a window',
        realOnly: true,
        async run(ctx) {
            const t = await open(ctx, 'en', 'dark');
            try {
                const { page, program } = t;
                const x = TEXTS.en;
                const dialog = page.getByRole('dialog', { name: x.title });
                await goTo(page, 'overview');
                await page.keyboard.press('F1');
                await dialog.waitFor();
                assert.equal(await shownPage(dialog), 'overview');
                const closeButton = dialog.getByRole('button', { name: x.close, exact: true });
                assert.equal(await closeButton.getAttribute('title'), 'Closes the manual (Esc)');
                const head = 'Every view has its own page. F1 opens the one for the current view.';
                assert.ok((await dialog.innerText()).includes(head));
                await dialog.locator('[data-manual-nav="quality"]').click();
                await page.screenshot({ path: join(ctx.out, 'manual-en-dark.png') });

                const sentence = (await program.ipc('open_manual_pdf', { html: '<p>x</p>' })).body;
                await dialog.getByRole('button', { name: x.pdf }).click();
                const alert = dialog.getByRole('alert');
                await alert.waitFor();
                assert.equal(await alert.innerText(), `${x.failed}${sentence}`);
                assert.equal(t.builderLoads.length, 1);

                // Escape closes; F1 opens at the page of the view open now
                await page.keyboard.press('Escape');
                await dialog.waitFor({ state: 'detached' });
                await goTo(page, 'events');
                await page.keyboard.press('F1');
                await dialog.waitFor();
                assert.equal(await shownPage(dialog), 'events');
                await page.keyboard.press('F1');
                await dialog.waitFor({ state: 'detached' });
                assert.deepEqual(t.s.problems, []);
            } finally {
                await t.close();
            }
        },
    },
];
