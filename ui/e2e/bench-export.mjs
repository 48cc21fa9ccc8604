// @ts-check
// Export benchmark over the program's bridge with 500 devices: the device list written
// from the dialog to a CSV and a JSON file. Prints the time from the click on Export to
// the dialog's "Written" line, the longest frame meanwhile (the dialog stays responsive),
// and checks that the file is complete when the dialog says so.
//
//   node e2e/bench-export.mjs [--server "<command>"] [--runs N]
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, parseArgs, startProgram } from './harness.mjs';
import { manyDevices, registryDocument } from './devices-fixture.mjs';

async function measureOnce(program, format, folder, i) {
    const s = await launch({ fake: false, locale: 'en-GB', language: 'en' });
    try {
        const { page } = s;
        await page.goto(program.url);
        await page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 20000 });
        await page.locator('[data-nav="devices"]').click();
        await page.locator('[data-view="devices"]').getByRole('button', { name: 'Export', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Export' });
        await dialog.waitFor();
        await dialog.getByRole('radio', { name: format === 'csv' ? 'CSV' : 'JSON', exact: true }).click();
        const target = join(folder, `devices-${i}.${format}`);
        await dialog.getByRole('textbox', { name: 'Target file' }).fill(target);
        // the longest frame from the click until the result is shown
        const result = await page.evaluate(
            () =>
                new Promise((resolve) => {
                    let last = performance.now();
                    let worst = 0;
                    const start = last;
                    const tick = () => {
                        const now = performance.now();
                        worst = Math.max(worst, now - last);
                        last = now;
                        if (document.querySelector('[role="dialog"] [role="status"]')) resolve({ total: now - start, worst });
                        else requestAnimationFrame(tick);
                    };
                    const button = Array.from(document.querySelectorAll('[role="dialog"] button'))
                        .map((b) => /** @type {HTMLElement} */ (b))
                        .find((b) => b.textContent === 'Export');
                    button.click();
                    requestAnimationFrame(tick);
                }),
        );
        const bytes = statSync(target).size;
        const shown = await dialog.getByRole('status').innerText();
        if (format === 'json') JSON.parse(readFileSync(target, 'utf8'));
        if (!shown.includes(target)) throw new Error(`dialog shows ${shown}`);
        return { ...result, bytes };
    } finally {
        await s.close();
    }
}

async function main() {
    const args = parseArgs(process.argv.slice(2), { runs: '3', server: '../build/app/kalvera --serve' });
    const bus = registryDocument(manyDevices(500));
    const program = await startProgram({ command: args.server, bus, language: 'en' });
    const folder = mkdtempSync(join(tmpdir(), 'kalvera-bench-export-'));
    try {
        for (const format of ['csv', 'json']) {
            const runs = [];
            for (let i = 0; i < Number(args.runs); i++) runs.push(await measureOnce(program, format, folder, i));
            const totals = runs.map((r) => r.total).sort((a, b) => a - b);
            const frames = runs.map((r) => r.worst).sort((a, b) => a - b);
            console.log(
                `export ${format} of 500 devices: until written median ${totals[Math.floor(totals.length / 2)].toFixed(0)} ms, ` +
                    `worst ${totals.at(-1).toFixed(0)} ms; longest frame ${frames.at(-1).toFixed(0)} ms; ${runs[0].bytes} bytes`,
            );
        }
    } finally {
        await program.stop();
        rmSync(folder, { recursive: true, force: true });
    }
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
