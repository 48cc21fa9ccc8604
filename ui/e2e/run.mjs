// End-to-end tests of the shell in Debian's Chromium (headless, playwright-core).
//
//   node e2e/run.mjs [--server "<command>"] [--out <folder>]
//
// --server  a command that serves the page and prints its address with the launch
//           token, e.g. "../build/app/kalvera --serve"; the page then talks to that
//           program over the loopback bridge.
// without   the page is built and served by Vite's preview server and a stand-in
//           desktop shell (e2e/fake-shell.js) is injected into the browser, so the
//           shell, navigation and screenshots are checked without the program.
// --out     where screenshots go (default ../build/e2e).
import { launch, parseArgs, startTarget } from './harness.mjs';
import { tests as shellTests } from './shell.e2e.mjs';
import { tests as devicesTests } from './devices.e2e.mjs';

const tests = [...shellTests, ...devicesTests];

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const { fake, server } = await startTarget(args);
  const ctx = { fake, server, serverCommand: args.server, out: args.out, launch: (locale, language) => launch({ fake, locale, language }) };
  let passed = 0;
  let failed = 0;
  try {
    for (const t of tests) {
      if (t.fakeOnly && !fake) {
        console.log(`- ${t.name} (needs the stand-in backend)`);
        continue;
      }
      if (t.realOnly && fake) {
        console.log(`- ${t.name} (needs the program)`);
        continue;
      }
      try {
        await t.run(ctx);
        passed += 1;
        console.log(`✓ ${t.name}`);
      } catch (e) {
        failed += 1;
        console.log(`✗ ${t.name}\n    ${String(e?.stack ?? e).split('\n').join('\n    ')}`);
      }
    }
  } finally {
    server.stop();
  }
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
