// Prints the size of every file of the page's build output, as built and as the
// program stores it (brotli, quality 11, 4 MiB window), and the totals against the
// budget; exits 1 when the page is over it.
//
//   node scripts/sizes.mjs [dist folder]   (default: ui/dist)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const BUDGET = 1.5 * 1024 * 1024;
const root = resolve(process.argv[2] ?? new URL('../dist', import.meta.url).pathname);

function* files(dir) {
    for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) yield* files(path);
        else yield path;
    }
}

const rows = [];
for (const path of files(root)) {
    const bytes = readFileSync(path);
    const stored = brotliCompressSync(bytes, {
        params: {
            [constants.BROTLI_PARAM_QUALITY]: 11,
            [constants.BROTLI_PARAM_LGWIN]: 22,
            [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
        },
    }).length;
    rows.push({ path: `/${relative(root, path)}`, decoded: bytes.length, stored });
}
rows.sort((a, b) => b.stored - a.stored);
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`.padStart(11);
for (const r of rows) console.log(`${kb(r.stored)} ${kb(r.decoded)}  ${r.path}`);
const stored = rows.reduce((s, r) => s + r.stored, 0);
const decoded = rows.reduce((s, r) => s + r.decoded, 0);
console.log(`${kb(stored)} ${kb(decoded)}  total of ${rows.length} files (brotli / built)`);
console.log(
    `brotli total ${(stored / 1024 / 1024).toFixed(3)} MiB, budget ${(BUDGET / 1024 / 1024).toFixed(1)} MiB: ${stored <= BUDGET ? 'within' : 'OVER'}`,
);
if (stored > BUDGET) process.exitCode = 1;
