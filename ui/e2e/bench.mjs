// @ts-check
// Page load to first render: opens the page in a fresh headless Chromium profile
// several times and reports the time from navigation to the first drawn view with
// the bus in the status bar (median, best, worst). Ends with status 1 when the
// median misses the target.
//
//   node e2e/bench.mjs [--server "<command>"] [--runs N] [--out <folder>]
import { launch, parseArgs, startTarget } from './harness.mjs';

const TARGET_MS = 500;

async function main() {
    const args = parseArgs(process.argv.slice(2), { runs: '10' });
    const { fake, server } = await startTarget(args);
    const times = [];
    try {
        for (let i = 0; i < Number(args.runs); i++) {
            const s = await launch({ fake, locale: 'de-DE', language: 'de' });
            try {
                await s.page.goto(server.url, { waitUntil: 'commit' });
                await s.page.locator('[data-status="devices"]', { hasText: /^\d/ }).waitFor({ timeout: 15000 });
                await s.page.locator('main [data-view]').waitFor();
                // measured inside the page: from the start of navigation to the first painted view
                const ms = await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
                times.push(ms);
            } finally {
                await s.close();
            }
        }
    } finally {
        server.stop();
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor(times.length / 2)];
    const f = (n) => `${n.toFixed(0)} ms`;
    console.log(
        `first render over ${fake ? "Vite's preview server (stand-in backend)" : 'the bridge'}: ` +
            `median ${f(median)}, best ${f(times[0])}, worst ${f(times.at(-1))} (${times.length} runs; ` +
            `target < ${TARGET_MS} ms${median < TARGET_MS ? '' : ', MISSED'})`,
    );
    if (median >= TARGET_MS) process.exitCode = 1;
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
