// The page's own lint rules (ui/ARCHITECTURE.md), used by eslint.config.js:
//
// - `view-folder-cycle`: a view folder (src/views/<view>/) may import another
//   view's folder only while that folder does not lead back to it through
//   other view folders. `import-x/no-cycle` sees circles of modules only; two
//   folders whose files import each other's other files form none, yet each
//   folder then needs the other.
// - `disable-needs-reason`: every eslint-disable comment says why, after
//   ` -- `.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const viewsRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../src/views');

/** The view folder a path lies in (its first folder below src/views), or null. */
function viewFolderOf(path) {
    const rel = relative(viewsRoot, path);
    if (rel.startsWith('..') || rel === '') return null;
    const parts = rel.split(sep);
    if (parts.length > 1) return parts[0];
    // `../traffic` names the folder itself (its index); a file right in views/ is in no folder.
    try {
        return statSync(path).isDirectory() ? parts[0] : null;
    } catch {
        return null;
    }
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)['"](\.{1,2}\/[^'"]+)['"]/g;

/** Which view folders the files of each view folder import: folder → Map(folder → first file that does). */
function scanViews() {
    const graph = new Map();
    const walk = (dir) => {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
            const path = join(dir, entry.name);
            if (entry.isDirectory()) walk(path);
            else if (/\.(ts|tsx)$/.test(entry.name)) {
                const from = viewFolderOf(path);
                if (from === null) continue;
                const targets = graph.get(from) ?? new Map();
                graph.set(from, targets);
                for (const match of readFileSync(path, 'utf8').matchAll(SPECIFIER)) {
                    const to = viewFolderOf(resolve(dirname(path), match[1]));
                    if (to !== null && to !== from && !targets.has(to)) targets.set(to, relative(viewsRoot, path));
                }
            }
        }
    };
    walk(viewsRoot);
    return graph;
}

let cachedGraph = null;
const viewGraph = () => (cachedGraph ??= scanViews());

/** A path of folders from `start` to `goal` through the graph (both included), or null. */
function pathBetween(graph, start, goal) {
    const previous = new Map([[start, null]]);
    const queue = [start];
    while (queue.length > 0) {
        const at = queue.shift();
        if (at === goal) {
            const path = [];
            for (let f = goal; f !== null; f = previous.get(f)) path.unshift(f);
            return path;
        }
        for (const next of graph.get(at)?.keys() ?? []) {
            if (!previous.has(next)) {
                previous.set(next, at);
                queue.push(next);
            }
        }
    }
    return null;
}

const viewFolderCycle = {
    meta: {
        type: 'problem',
        docs: { description: 'forbids view folders that import each other, directly or through other view folders' },
        schema: [],
    },
    create(context) {
        const file = context.filename;
        const here = viewFolderOf(file);
        if (here === null) return {};
        const check = (node) => {
            const imported = node.source?.value;
            if (typeof imported !== 'string' || !imported.startsWith('.')) return;
            const there = viewFolderOf(resolve(dirname(file), imported));
            if (there === null || there === here) return;
            const graph = viewGraph();
            const back = pathBetween(graph, there, here);
            if (back === null) return;
            const via = back
                .slice(0, -1)
                .map((f, i) => `views/${graph.get(f).get(back[i + 1])}`)
                .join(', ');
            context.report({
                node: node.source,
                message: `views/${here} imports views/${there}, which imports views/${here} back (${via}): move the shared part to widgets/ or a lower layer (ui/ARCHITECTURE.md).`,
            });
        };
        return {
            ImportDeclaration: check,
            ExportNamedDeclaration: check,
            ExportAllDeclaration: check,
            ImportExpression: check,
        };
    },
};

const DIRECTIVE = /^\s*eslint-(disable|disable-line|disable-next-line)\b/;

const disableNeedsReason = {
    meta: {
        type: 'suggestion',
        docs: { description: 'requires a reason (` -- why`) on every eslint-disable comment' },
        schema: [],
    },
    create(context) {
        return {
            Program() {
                for (const comment of context.sourceCode.getAllComments()) {
                    if (!DIRECTIVE.test(comment.value)) continue;
                    const reason = comment.value.split(/\s--\s/)[1];
                    if (reason === undefined || reason.trim() === '') {
                        context.report({
                            loc: comment.loc,
                            message: 'Say why the rule does not apply here: `eslint-disable… rule -- reason`.',
                        });
                    }
                }
            },
        };
    },
};

export const localRules = {
    rules: { 'view-folder-cycle': viewFolderCycle, 'disable-needs-reason': disableNeedsReason },
};
