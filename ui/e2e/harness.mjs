// @ts-check
// What the end-to-end tests and the page benchmark share: serving the page (the
// program's bridge, or Vite's preview server with a stand-in backend) and opening
// it in Debian's Chromium, headless, with a fresh profile each time.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeShell } from './fake-shell.js';
import { fixture } from './fixture.mjs';
import { defaultBus } from './registry.mjs';

// The program's default configuration, which the stand-in answers with its changes over it.
const defaultConfig = JSON.parse(readFileSync(new URL('./default-config.json', import.meta.url), 'utf8'));

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/**
 * The command line as `--name value` pairs; every name needs a default here or in `extra`.
 * @template {Record<string, string | null>} E
 * @param {string[]} argv
 * @param {E} [extra]
 * @returns {{ server: string | null, out: string, only: string | null } & { [K in keyof E]: string | null }}
 */
export function parseArgs(argv, extra = /** @type {E} */ ({})) {
    /** @type {Record<string, string | null>} */
    const args = { server: null, out: resolve(uiDir, '../build/e2e'), only: null, ...extra };
    for (let i = 0; i < argv.length; i++) {
        const name = argv[i].replace(/^--/, '');
        if (!(name in args) || !argv[i].startsWith('--')) throw new Error(`unknown argument ${argv[i]}`);
        args[name] = argv[++i];
    }
    args.out = resolve(process.cwd(), args.out);
    return /** @type {{ server: string | null, out: string, only: string | null } & { [K in keyof E]: string | null }} */ (args);
}

/** The page's security policy as the program sends it (read from its source). */
function productPolicy() {
    const source = readFileSync(resolve(uiDir, '../app/src/assets/assets.cpp'), 'utf8');
    const match = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(source);
    if (!match) throw new Error('security policy not found in app/src/assets/assets.cpp');
    return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}

/** Starts a server command and answers {url, origin, token, stop} once it printed its address. */
function startServer(command, cwd, env = process.env) {
    const child = spawn(command, { shell: true, cwd, env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
    const exited = new Promise((resolveExit) => child.on('exit', (code, signal) => resolveExit({ code, signal })));
    return new Promise((resolveStart, rejectStart) => {
        let buffer = '';
        const timer = setTimeout(() => rejectStart(new Error(`no address from: ${command}`)), 30000);
        child.stdout.on('data', (chunk) => {
            buffer += chunk.toString();
            // only a whole line: a token cut off by a chunk's end, or run on by
            // a log line, would be refused by every command
            const match = /^(?:Kalvera: )?(http:\/\/(?:127\.0\.0\.1|localhost):\d+)\/#token=([0-9a-f]{32})\r?\n/m.exec(buffer);
            if (match) {
                clearTimeout(timer);
                resolveStart({
                    url: `${match[1]}/#token=${match[2]}`,
                    origin: match[1],
                    token: match[2],
                    exited,
                    stop: () => {
                        try {
                            process.kill(-child.pid, 'SIGTERM');
                        } catch {
                            // already gone
                        }
                        return exited;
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
 * Starts the real program (`command`, e.g. "../build/app/kalvera --serve") on a fixture
 * bus (a registry document, see registry.mjs) with its own temporary home: config,
 * data (a fresh database) and runtime folders, the UI language `language` ('de' or
 * 'en') and no display. Answers the server plus:
 *   setBus(doc)   re-writes the fixture file (atomically), as a hot-plug;
 *   ipc(cmd, args) asks the program over the bridge, answers {status, body};
 *   home          the temporary home (removed by stop()).
 * `args` is appended to the command (e.g. a port, to start a program again on the same address).
 */
/** The programs started and not yet stopped, so that a run can stop what a failed test left. */
const runningPrograms = new Set();

/** Stops every program still running but `keep` (a test that failed may have left one). */
export async function stopAllPrograms(keep = null) {
    await Promise.all([...runningPrograms].filter((p) => p !== keep).map((p) => p.stop()));
}

export async function startProgram({ command, args = '', bus = defaultBus(), language = 'de', env = {} }) {
    const home = mkdtempSync(join(tmpdir(), 'kalvera-program-'));
    const runtime = join(home, 'runtime');
    mkdirSync(runtime, { mode: 0o700 });
    const fixturePath = join(home, 'bus.json');
    const writeBus = (doc) => {
        const next = `${fixturePath}.next`;
        writeFileSync(next, JSON.stringify(doc));
        renameSync(next, fixturePath);
    };
    writeBus(bus);
    const locale = language === 'de' ? 'de_DE.UTF-8' : 'en_US.UTF-8';
    /** @type {NodeJS.ProcessEnv} */
    const childEnv = {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_DATA_HOME: join(home, 'data'),
        XDG_RUNTIME_DIR: runtime,
        KALVERA_REGISTRY_FIXTURE: fixturePath,
        LANGUAGE: language,
        LANG: locale,
        LC_ALL: locale,
        ...env,
    };
    delete childEnv.DISPLAY;
    delete childEnv.WAYLAND_DISPLAY;
    let server;
    try {
        server = await startServer(args === '' ? command : `${command} ${args}`, uiDir, childEnv);
    } catch (e) {
        rmSync(home, { recursive: true, force: true });
        throw e;
    }
    const ipc = async (name, args = {}) => {
        const response = await fetch(`${server.origin}/ipc/${name}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Kalvera-Token': server.token },
            body: JSON.stringify(args),
        });
        const text = await response.text();
        let body = text;
        try {
            body = JSON.parse(text);
        } catch {
            // a rejection sentence
        }
        return { status: response.status, body };
    };
    const program = {
        ...server,
        home,
        fixturePath,
        setBus: writeBus,
        ipc,
        stop: async () => {
            runningPrograms.delete(program);
            const result = await server.stop();
            rmSync(home, { recursive: true, force: true });
            return result;
        },
    };
    runningPrograms.add(program);
    return program;
}

/**
 * Builds the page into `dist`. The folder is emptied here rather than by Vite. A
 * build that fails once is tried again: on a loaded machine a fresh clone's first
 * build has failed once while writing into a folder it had just made (ENOENT), and
 * passed when run again.
 */
function buildPage(dist) {
    let build;
    for (let attempt = 1; attempt <= 2; attempt++) {
        rmSync(dist, { recursive: true, force: true });
        mkdirSync(join(dist, 'assets'), { recursive: true });
        build = spawnSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', 'false', '--logLevel', 'error'], {
            cwd: uiDir,
            stdio: 'inherit',
        });
        if (build.status === 0) return;
        console.log(`page build failed (attempt ${attempt})`);
    }
    throw new Error('page build failed');
}

/**
 * Serves the page: the given server command, or else a fresh build of the page on
 * Vite's preview server under the program's security policy. Answers the server and
 * whether the stand-in backend is to be injected.
 */
export async function startTarget(args) {
    mkdirSync(args.out, { recursive: true });
    if (args.server !== null) {
        const program = (options = {}) => startProgram({ command: args.server, ...options });
        return { fake: false, server: await program(), program };
    }
    // A page built already (the program's build folder holds one) is served as it is.
    const dist = args.dist ? resolve(args.dist) : join(args.out, 'dist');
    if (!args.dist) buildPage(dist);
    const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
    const command = `node e2e/preview-server.mjs ${quote(dist)} ${quote(productPolicy())}`;
    return { fake: true, server: await startServer(command, uiDir) };
}

const chromiumOptions = {
    executablePath: process.env.KALVERA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // The fonts the page is drawn with are the project's (tools/fonts/test-fonts.conf),
    // whatever the machine has installed.
    env: { ...process.env, FONTCONFIG_FILE: join(uiDir, '..', 'tools', 'fonts', 'test-fonts.conf') },
    args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
    ],
};

/** Starts one headless Chromium that several sessions can share (`launch({ browser })`). */
export function startBrowser() {
    return chromium.launch(chromiumOptions);
}

/**
 * Opens a browser session with nothing kept from any other: a new context in
 * `browser` when one is given (quick), else a browser of its own with a fresh
 * profile (as a first visit measures it). Answers {page, problems, rejected, close}.
 */
export async function launch({ fake, locale, language, browser = null }) {
    const contextOptions = { locale, viewport: { width: 1440, height: 900 } };
    let context;
    let profile = null;
    if (browser) {
        context = await browser.newContext(contextOptions);
    } else {
        profile = mkdtempSync(join(tmpdir(), 'kalvera-e2e-'));
        context = await chromium.launchPersistentContext(profile, { ...chromiumOptions, ...contextOptions });
    }
    if (fake) await context.addInitScript(installFakeShell, { language, fixture, defaults: defaultConfig });
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    // Commands the program rejected (status 422 with a sentence): an answer of the
    // bridge protocol that the page handles, not an error of the page. Chromium logs
    // each such response as a failed resource; those lines are kept here instead.
    const rejected = [];
    page.on('response', (r) => {
        if (r.status() === 422 && new URL(r.url()).pathname.startsWith('/ipc/')) {
            rejected.push(new URL(r.url()).pathname.slice('/ipc/'.length));
        }
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
        if (m.type() !== 'error') return;
        const rejection = /^Failed to load resource: the server responded with a status of 422\b/.test(m.text());
        if (rejection && !fake && m.location().url.includes('/ipc/')) return;
        problems.push(`console: ${m.text()}`);
    });
    return {
        page,
        problems,
        rejected,
        close: async () => {
            await context.close();
            if (profile) rmSync(profile, { recursive: true, force: true });
        },
    };
}
