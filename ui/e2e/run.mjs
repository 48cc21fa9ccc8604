// End-to-end tests of the page in Debian's Chromium (headless, playwright-core).
//
//   node e2e/run.mjs [--server "<command>"] [--out <folder>] [--only <text>]
//
// --server  the real program, e.g. "../build/app/kalvera --serve": it is started on a
//           fixture bus (registry.mjs) with a temporary home and database, and the
//           page talks to it over the loopback bridge. Tests can start further
//           programs with `ctx.program({ bus, language })`.
// without   the page is built and served by Vite's preview server and a stand-in
//           desktop shell (e2e/fake-shell.js) is injected into the browser, so the
//           shell, navigation and screenshots are checked without the program.
// --out     where screenshots go (default ../build/e2e).
// --only    runs only the tests whose name contains this text.
//
// Every `*.e2e.mjs` file beside this one exports `tests`: objects {name, run(ctx)},
// optionally marked `fakeOnly` (needs the stand-in backend) or `realOnly` (needs
// the real program).
import { readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, parseArgs, startTarget } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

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

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const tests = (await loadTests()).filter((t) => args.only === null || t.name.includes(args.only));
  const { fake, server, program } = await startTarget(args);
  const ctx = {
    fake,
    server,
    program,
    out: args.out,
    launch: (locale, language) => launch({ fake, locale, language }),
  };
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  try {
    for (const t of tests) {
      if ((t.fakeOnly && !fake) || (t.realOnly && fake)) {
        skipped += 1;
        continue;
      }
      const started = Date.now();
      try {
        await t.run(ctx);
        passed += 1;
        console.log(`✓ ${t.name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed += 1;
        console.log(`✗ ${t.name} [${t.file}]\n    ${String(e?.stack ?? e).split('\n').join('\n    ')}`);
      }
    }
  } finally {
    await server.stop();
  }
  console.log(`e2e: ${passed} passed, ${failed} failed, ${skipped} skipped`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
