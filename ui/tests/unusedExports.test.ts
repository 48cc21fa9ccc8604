import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';

// The unused-export check (scripts/unused-exports.mjs) run on a small project of its own:
// each export below is either used from another file in one of the ways the page does it,
// or is a finding the check must name.
const project = mkdtempSync(join(tmpdir(), 'kalvera-unused-exports-'));
const files: Record<string, string> = {
  'tsconfig.json': JSON.stringify({
    compilerOptions: { target: 'ES2022', module: 'ESNext', moduleResolution: 'bundler', strict: true, noEmit: true },
    include: ['src', 'tests'],
  }),
  'src/lib.ts': [
    'export const imported = 1;',
    'export const byNamespace = 2;',
    'export const byDynamicImport = 3;',
    'export const byTest = 4;',
    'export type ByTypeImport = { a: number };',
    'export const passedOn = 5;',
    'export const onlyHere = 6;',
    'export const nowhere = 7;',
    'export const renamed = 8;',
    'export default function byDefault(): number { return onlyHere; }',
  ].join('\n'),
  'src/barrel.ts': ["export { passedOn } from './lib';", "export { imported as unreadAlias } from './lib';"].join('\n'),
  'src/main.ts': [
    "import byDefault, { imported, renamed as other } from './lib';",
    "import * as lib from './lib';",
    "import { passedOn } from './barrel';",
    "type T = import('./lib').ByTypeImport;",
    'export const entry = (t: T) => imported + lib.byNamespace + passedOn + other + byDefault() + t.a;',
    'export async function later() {',
    "  const { byDynamicImport } = await import('./lib');",
    '  return byDynamicImport;',
    '}',
  ].join('\n'),
  'tests/lib.test.ts': "import { byTest } from '../src/lib';\nexport const t = byTest;",
};
for (const [path, text] of Object.entries(files)) {
  mkdirSync(dirname(join(project, path)), { recursive: true });
  writeFileSync(join(project, path), text);
}
afterAll(() => rmSync(project, { recursive: true, force: true }));

function findings(): string[] {
  const script = resolve(__dirname, '../scripts/unused-exports.mjs');
  try {
    execFileSync(process.execPath, [script, project], { encoding: 'utf8', stdio: 'pipe' });
    return [];
  } catch (failure) {
    return String((failure as { stderr: string }).stderr)
      .trim()
      .split('\n');
  }
}

describe('unused-export check', () => {
  it('names the file, line and export of every finding and nothing that another file uses', () => {
    expect(findings()).toEqual([
      "src/lib.ts:7: 'onlyHere' is exported but only its own file uses it (drop `export`)",
      "src/lib.ts:8: 'nowhere' is exported but used nowhere (delete it)",
      "src/barrel.ts:2: 'unreadAlias' is passed on but no file takes it from here (drop it from the re-export)",
      "src/main.ts:5: 'entry' is exported but used nowhere (delete it)",
      "src/main.ts:6: 'later' is exported but used nowhere (delete it)",
      '5 unused exports',
    ]);
  });
});
