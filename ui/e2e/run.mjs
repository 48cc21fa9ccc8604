// End-to-end harness: drives the page in Debian's Chromium (headless, through
// playwright-core) and checks the shell as a user meets it.
//
//   node e2e/run.mjs [--server "<command>"] [--out <folder>]
//
// --server  a command that serves the page and prints its address with the launch
//           token, e.g. "../build/app/kalvera --serve 0"; the page then talks to
//           that program over the loopback bridge.
// without   the page is built and served by Vite's preview server and a stand-in
//           desktop shell (e2e/fake-shell.js) is injected into the browser, so the
//           shell, navigation and screenshots are checked without the program.
// --out     where screenshots go (default ../build/e2e).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeShell } from './fake-shell.js';
import { fixture } from './fixture.mjs';
import { tests } from './shell.e2e.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, '..');

function parseArgs(argv) {
  const args = { server: null, out: resolve(uiDir, '../build/e2e') };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--server') args.server = argv[++i];
    else if (argv[i] === '--out') args.out = resolve(process.cwd(), argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return args;
}

/** The page's security policy as the program sends it (read from its source). */
function productPolicy() {
  const source = readFileSync(resolve(uiDir, '../app/src/assets/assets.cpp'), 'utf8');
  const match = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(source);
  if (!match) throw new Error('security policy not found in app/src/assets/assets.cpp');
  return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}

/** Starts a server command and answers {url, token, stop} once it printed its address. */
function startServer(command, cwd) {
  const child = spawn(command, { shell: true, cwd, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  return new Promise((resolveStart, rejectStart) => {
    let buffer = '';
    const timer = setTimeout(() => rejectStart(new Error(`no address from: ${command}`)), 30000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk.toString();
      const match = /(http:\/\/(?:127\.0\.0\.1|localhost):\d+\/)#token=([0-9a-f]+)/.exec(buffer);
      if (match) {
        clearTimeout(timer);
        resolveStart({
          url: `${match[1]}#token=${match[2]}`,
          origin: match[1].replace(/\/$/, ''),
          token: match[2],
          stop: () => {
            try {
              process.kill(-child.pid, 'SIGTERM');
            } catch {
              // already gone
            }
          },
        });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      rejectStart(new Error(`server exited (${code}) before printing its address: ${command}`));
    });
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  mkdirSync(args.out, { recursive: true });
  const fake = args.server === null;
  let serverCommand = args.server;
  if (fake) {
    const dist = join(args.out, 'dist');
    const build = spawnSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
      cwd: uiDir,
      stdio: 'inherit',
    });
    if (build.status !== 0) throw new Error('page build failed');
    const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
    serverCommand = `node e2e/preview-server.mjs ${quote(dist)} ${quote(productPolicy())}`;
  }
  const server = await startServer(serverCommand, uiDir);

  const launch = async (locale, language) => {
    const profile = mkdtempSync(join(tmpdir(), 'kalvera-e2e-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.KALVERA_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      locale,
      viewport: { width: 1440, height: 900 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
    if (fake) await context.addInitScript(installFakeShell, { language, fixture });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
    return {
      page,
      problems,
      close: async () => {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
      },
    };
  };

  const ctx = { fake, server, out: args.out, launch };
  let passed = 0;
  let failed = 0;
  try {
    for (const t of tests) {
      if (t.fakeOnly && !fake) {
        console.log(`- ${t.name} (needs the stand-in backend)`);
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
