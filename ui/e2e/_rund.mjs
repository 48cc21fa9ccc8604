import { launch } from './harness.mjs';
import { tests } from './devices.e2e.mjs';
import { mkdirSync } from 'node:fs';
const only = process.argv[2] ? Number(process.argv[2]) : null;
const out = '/work/wt/devices/build/e2e'; mkdirSync(out, { recursive: true });
const ctx = { fake: false, serverCommand: '../build/app/kalvera --serve', out, launch: (locale, language) => launch({ fake: false, locale, language }) };
let failed = 0;
for (const [i, t] of tests.entries()) {
  if (only !== null && i !== only) continue;
  const t0 = Date.now();
  try { await t.run(ctx); console.log(`✓ ${t.name} (${Date.now() - t0} ms)`); }
  catch (e) { failed++; console.log(`✗ ${t.name}\n    ${String(e?.stack ?? e).split('\n').slice(0, 12).join('\n    ')}`); }
}
process.exit(failed ? 1 : 0);
