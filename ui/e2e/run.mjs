// @ts-check
// End-to-end tests of the page in Debian's Chromium (headless, playwright-core).
//
//   node e2e/run.mjs [--server "<command>"] [--out <folder>] [--only <text>]
//                    [--jobs <n>] [--dist <folder>]
//
// --server  the real program, e.g. "../build/app/kalvera --serve": it is started on a
//           fixture bus (registry.mjs) with a temporary home and database, and the
//           page talks to it over the loopback bridge. Tests can start further
//           programs with `ctx.program({ bus, language })`.
// without   the page is served by Vite's preview server and a stand-in desktop
//           shell (e2e/fake-shell.js) is injected into the browser, so the shell,
//           navigation and screenshots are checked without the program.
// --out     where screenshots go (default ../build/e2e).
// --only    runs only the tests whose name contains this text; fails when none does
//           (or when every one it picks needs the other backend).
// --jobs    with --server: runs the test files in this many processes side by side
//           (default 1), each with its own program and browser; the files of one
//           process run one after another, as they do without --jobs.
// --dist    without --server: serves this already built page (e.g. the program's
//           build/app/ui-dist) instead of building one.
//
// Every `*.e2e.mjs` file beside this one exports `tests`: objects {name, run(ctx)},
// optionally marked `fakeOnly` (needs the stand-in backend) or `realOnly` (needs
// the real program). The tests of one process share one browser; each session
// (`ctx.launch`) is a new browser context with nothing kept from another.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, parseArgs, startBrowser, startTarget, stopAllPrograms } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Every browser and program of the run sees one time zone and locale, whatever the
// machine's (each program is then given its language's locale).
process.env.TZ = 'UTC';
process.env.LANG = 'C.UTF-8';
for (const name of ['LC_ALL', 'LC_MESSAGES', 'LC_TIME', 'LANGUAGE']) delete process.env[name];

async function loadTests() {
    const files = readdirSync(here)
        .filter((f) => f.endsWith('.e2e.mjs'))
        .sort((a, b) => (a === 'shell.e2e.mjs' ? -1 : b === 'shell.e2e.mjs' ? 1 : a.localeCompare(b)));
    const all = [];
    for (const file of files) {
        const module = await import(pathToFileURL(`${here}/${file}`).href);
        for (const t of module.tests) all.push({ ...t, file });
    }
    return all;
}

/** Runs `tests` in this process; answers the counts. */
async function runHere(args, tests) {
    const { fake, server, program } = await startTarget(args);
    const browser = await startBrowser();
    const ctx = {
        fake,
        server,
        program,
        out: args.out,
        launch: (locale, language) => launch({ fake, locale, language, browser }),
    };
    const counts = { passed: 0, failed: 0, skipped: 0, failures: /** @type {string[]} */ ([]) };
    try {
        for (const t of tests) {
            if ((t.fakeOnly && !fake) || (t.realOnly && fake)) {
                counts.skipped += 1;
                continue;
            }
            const started = Date.now();
            try {
                await t.run(ctx);
                counts.passed += 1;
                console.log(`✓ ${t.name} (${Date.now() - started} ms)`);
            } catch (e) {
                counts.failed += 1;
                const lines = String(e?.stack ?? e).split('\n');
                console.log(`✗ ${t.name} [${t.file}]\n    ${lines.join('\n    ')}`);
                // Its message and the test's own line, where the stack names one.
                const where = lines.find((l) => l.includes('.e2e.mjs:'))?.trim() ?? '';
                counts.failures.push(`✗ ${t.name} [${t.file}]\n    ${lines[0]} ${where}`.trimEnd());
            }
            // A test that failed before closing its sessions or its own programs leaves
            // nothing running for the next.
            await Promise.all(browser.contexts().map((c) => c.close()));
            if (!fake) await stopAllPrograms(server);
        }
    } finally {
        await browser.close();
        await server.stop();
        await stopAllPrograms();
    }
    return counts;
}

/**
 * Splits the files among `jobs` child processes (the largest first, each to the
 * process with the fewest tests so far) and adds up their counts. A child's
 * output is passed on as it comes; each test's lines are written at once.
 */
async function runInProcesses(args, tests, jobs) {
    const perFile = new Map();
    for (const t of tests) perFile.set(t.file, (perFile.get(t.file) ?? 0) + 1);
    const groups = Array.from({ length: jobs }, () => ({ files: [], size: 0 }));
    for (const [file, size] of [...perFile].sort((a, b) => b[1] - a[1])) {
        const group = groups.reduce((a, b) => (b.size < a.size ? b : a));
        group.files.push(file);
        group.size += size;
    }
    const script = fileURLToPath(import.meta.url);
    const runs = groups
        .filter((g) => g.files.length > 0)
        .map(
            (g) =>
                new Promise((resolveRun) => {
                    const childArgs = [script, '--server', args.server, '--out', args.out, '--files', g.files.join(',')];
                    if (args.only !== null) childArgs.push('--only', args.only);
                    // Only the child's own output is read; the programs it starts write their
                    // log to the shared standard error.
                    const child = spawn(process.execPath, childArgs, { stdio: ['ignore', 'pipe', 'inherit'] });
                    let output = '';
                    const pass = (chunk) => {
                        output += chunk;
                        process.stdout.write(chunk);
                    };
                    child.stdout.on('data', pass);
                    child.on('close', (code) => {
                        // Each failure's name and first line, to be said again at the end.
                        const failures = [...output.matchAll(/^(✗ .*\[[^\]]+\])\n((?: {4}.*\n?)+)/gm)].map((m) => {
                            const lines = m[2].split('\n');
                            const where = lines.find((l) => l.includes('.e2e.mjs:'))?.trim() ?? '';
                            return `${m[1]}\n${lines[0]} ${where}`.trimEnd();
                        });
                        const summary = /^e2e part: (\d+) passed, (\d+) failed, (\d+) skipped$/m.exec(output);
                        if (!summary || code !== 0) {
                            console.log(`✗ the process running ${g.files.join(', ')} ended with ${code}`);
                        }
                        resolveRun({
                            failures,
                            passed: summary ? Number(summary[1]) : 0,
                            failed: summary ? Number(summary[2]) : 0,
                            skipped: summary ? Number(summary[3]) : 0,
                            broken: !summary || (code !== 0 && Number(summary[2]) === 0),
                        });
                    });
                }),
        );
    const results = await Promise.all(runs);
    const counts = { passed: 0, failed: 0, skipped: 0, failures: /** @type {string[]} */ ([]) };
    for (const r of results) {
        counts.failures.push(...r.failures);
        counts.passed += r.passed;
        counts.failed += r.failed + (r.broken ? 1 : 0);
        counts.skipped += r.skipped;
    }
    return counts;
}

async function main() {
    const args = parseArgs(process.argv.slice(2), { jobs: '1', files: null, dist: null });
    const files = args.files === null ? null : new Set(args.files.split(','));
    const all = await loadTests();
    const tests = all.filter((t) => (args.only === null || t.name.includes(args.only)) && (files === null || files.has(t.file)));
    // A filter that picks nothing is a mistake (a German name, a typo), not a green run.
    if (args.only !== null && tests.length === 0) {
        console.log(`✗ --only ${JSON.stringify(args.only)} matches no test; the test names begin with:`);
        for (const prefix of new Set(all.map((t) => t.name.split(':')[0]))) console.log(`    ${prefix}`);
        process.exit(1);
    }
    const jobs = Math.max(1, Number.parseInt(args.jobs, 10) || 1);
    const counts =
        jobs > 1 && args.server !== null && files === null ? await runInProcesses(args, tests, jobs) : await runHere(args, tests);
    // A part run for a parent process says so: only the whole run's line closes the output.
    const label = files === null ? 'e2e' : 'e2e part';
    // The whole run's failures are named again last, where a log's tail shows them.
    if (files === null && counts.failures.length > 0) {
        console.log('failed:');
        for (const failure of counts.failures) console.log(failure);
    }
    console.log(`${label}: ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`);
    // Tests chosen by name that were all skipped (they need the other backend) ran nothing either.
    const ranNothing = args.only !== null && files === null && counts.passed + counts.failed === 0;
    if (ranNothing) console.log(`✗ --only ${JSON.stringify(args.only)}: every matching test needs the other backend`);
    process.exit(counts.failed === 0 && !ranNothing ? 0 : 1);
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
