// Starts the real program for the devices view's tests and benchmark: `kalvera --serve`
// with a registry fixture document written to a temporary file and temporary
// configuration and data folders (so a fresh database), in the chosen language.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { uiDir } from './harness.mjs';

/** The program binary named by a --server command ("../build/app/kalvera --serve"). */
export function programPath(serverCommand) {
  const first = (serverCommand ?? '../build/app/kalvera --serve').trim().split(/\s+/)[0];
  return resolve(uiDir, first);
}

/**
 * Starts the program on `doc`; answers {url, origin, token, call(command, args), stop}.
 * `language` ("de" or "en") and `theme` ("dark" or "light") are written to the
 * configuration before the start.
 */
export async function startProgram(binary, doc, { language = 'de', theme = 'dark' } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kalvera-devices-'));
  const fixture = join(home, 'registry.json');
  writeFileSync(fixture, JSON.stringify(doc));
  const config = join(home, 'config');
  mkdirSync(join(config, 'org.kalvera.kalvera'), { recursive: true });
  writeFileSync(
    join(config, 'org.kalvera.kalvera', 'config.toml'),
    `[general]\nlanguage = "${language}"\ntheme = "${theme}"\n`,
  );
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: join(home, 'data'),
    KALVERA_REGISTRY_FIXTURE: fixture,
    LANGUAGE: language,
    LC_ALL: language === 'de' ? 'de_DE.UTF-8' : 'en_GB.UTF-8',
    LANG: language === 'de' ? 'de_DE.UTF-8' : 'en_GB.UTF-8',
    NO_COLOR: '1',
  };
  const child = spawn(binary, ['--serve'], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const { origin, token } = await new Promise((resolveStart, rejectStart) => {
    let buffer = '';
    const timer = setTimeout(() => rejectStart(new Error('the program printed no address')), 30000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk.toString();
      const match = /(http:\/\/(?:127\.0\.0\.1|localhost):\d+)\/#token=([0-9a-f]+)/.exec(buffer);
      if (match) {
        clearTimeout(timer);
        resolveStart({ origin: match[1], token: match[2] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      rejectStart(new Error(`the program exited (${code}) before printing its address`));
    });
  });
  const call = async (command, args = {}) => {
    const response = await fetch(`${origin}/ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kalvera-Token': token },
      body: JSON.stringify(args),
    });
    const body = await response.json().catch(() => null);
    return { status: response.status, body };
  };
  return {
    url: `${origin}/#token=${token}`,
    origin,
    token,
    call,
    stop: () => {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      setTimeout(() => rmSync(home, { recursive: true, force: true }), 500);
    },
  };
}
