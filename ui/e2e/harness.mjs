// What the end-to-end tests and the page benchmark share: serving the page (the
// program's bridge, or Vite's preview server with a stand-in backend) and opening
// it in Debian's Chromium, headless, with a fresh profile each time.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeShell } from './fake-shell.js';
import { fixture } from './fixture.mjs';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export function parseArgs(argv, extra = {}) {
  const args = { server: null, out: resolve(uiDir, '../build/e2e'), ...extra };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '');
    if (!(name in args) || !argv[i].startsWith('--')) throw new Error(`unknown argument ${argv[i]}`);
    args[name] = argv[++i];
  }
  args.out = resolve(process.cwd(), args.out);
  return args;
}

/** The page's security policy as the program sends it (read from its source). */
function productPolicy() {
  const source = readFileSync(resolve(uiDir, '../app/src/assets/assets.cpp'), 'utf8');
  const match = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(source);
  if (!match) throw new Error('security policy not found in app/src/assets/assets.cpp');
  return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}

/** Starts a server command and answers {url, origin, token, stop} once it printed its address. */
function startServer(command, cwd) {
  const child = spawn(command, { shell: true, cwd, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  return new Promise((resolveStart, rejectStart) => {
    let buffer = '';
    const timer = setTimeout(() => rejectStart(new Error(`no address from: ${command}`)), 30000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk.toString();
      const match = /(http:\/\/(?:127\.0\.0\.1|localhost):\d+)\/#token=([0-9a-f]+)/.exec(buffer);
      if (match) {
        clearTimeout(timer);
        resolveStart({
          url: `${match[1]}/#token=${match[2]}`,
          origin: match[1],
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

/**
 * Serves the page: the given server command, or else a fresh build of the page on
 * Vite's preview server under the program's security policy. Answers the server and
 * whether the stand-in backend is to be injected.
 */
export async function startTarget(args) {
  mkdirSync(args.out, { recursive: true });
  if (args.server !== null) return { fake: false, server: await startServer(args.server, uiDir) };
  const dist = join(args.out, 'dist');
  const build = spawnSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: uiDir,
    stdio: 'inherit',
  });
  if (build.status !== 0) throw new Error('page build failed');
  const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  const command = `node e2e/preview-server.mjs ${quote(dist)} ${quote(productPolicy())}`;
  return { fake: true, server: await startServer(command, uiDir) };
}

/** Opens a browser with a fresh profile; answers {page, problems, close}. */
export async function launch({ fake, locale, language }) {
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
}
