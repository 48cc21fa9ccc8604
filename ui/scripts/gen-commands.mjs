// Writes the page's typed command client, src/ipc/commandMap.gen.ts, and the
// records it names, src/shell/wire.gen.ts (below ipc, so the shell reads it too), from the
// declaration of the commands that the program's command table is built from
// (app/src/commands/commands.json). Run `npm run gen:commands` after editing the
// declaration; a Vitest fails while the written file differs from it.

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const DECLARATION = resolve(here, '../../app/src/commands/commands.json');
export const CLIENT = resolve(here, '../src/ipc/commandMap.gen.ts');
export const WIRE = resolve(here, '../src/shell/wire.gen.ts');

const BUILT_IN = new Set(['Channel', 'Record']);

/** The named types (capitalised identifiers) a type expression uses. */
function namedTypes(expression) {
    return [...expression.matchAll(/\b[A-Z][A-Za-z0-9]*\b/g)].map((m) => m[0]).filter((name) => !BUILT_IN.has(name));
}

function argsType(args) {
    const keys = Object.entries(args);
    if (keys.length === 0) return 'Record<string, never>';
    return `{ ${keys.map(([key, type]) => `${key}: ${type}`).join('; ')} }`;
}

/** A shape's name without its type parameters: `Qualified<T>` is `Qualified`. */
function baseName(name) {
    return name.replace(/<.*$/, '');
}

function importLines(names, from) {
    if (names.length === 0) return [];
    return [
        `import type {\n${[...names]
            .sort()
            .map((t) => `  ${t},\n`)
            .join('')}} from '${from}';`,
    ];
}

/**
 * The text of the generated wire records for a parsed declaration: each shape
 * that lists keys becomes an interface (a key ending in ? may be absent, the key
 * `[key: string]` admits further keys), each shape given as one type expression
 * an alias of it.
 */
export function renderWire(declaration) {
    const lines = [
        '// Written by scripts/gen-commands.mjs from the shapes of',
        '// app/src/commands/commands.json: edit that file and run `npm run gen:commands`.',
        "// The program's answers are checked against the same shapes.",
    ];
    for (const [name, shape] of Object.entries(declaration.shapes ?? {})) {
        lines.push('');
        if (/\bany\b/.test(JSON.stringify(shape))) {
            lines.push(
                '// eslint-disable-next-line @typescript-eslint/no-explicit-any -- free-form JSON; each reader picks what it knows',
            );
        }
        if (typeof shape === 'string') {
            lines.push(`export type ${name} = ${shape};`);
            continue;
        }
        lines.push(`export interface ${name} {`);
        for (const [key, type] of Object.entries(shape)) lines.push(`  ${key}: ${type};`);
        lines.push('}');
    }
    lines.push('');
    return lines.join('\n');
}

/** The text of the generated client for a parsed declaration. */
export function renderClient(declaration) {
    const commands = declaration.commands;
    const names = new Set();
    for (const command of commands) {
        if (names.has(command.name)) throw new Error(`${command.name} is declared twice`);
        names.add(command.name);
    }
    const types = new Set();
    for (const command of commands) {
        for (const type of [...Object.values(command.args), command.result]) namedTypes(type).forEach((t) => types.add(t));
    }
    const shaped = new Set(Object.keys(declaration.shapes ?? {}).map(baseName));
    const undeclared = [...types].filter((t) => !shaped.has(t));
    if (undeclared.length > 0) throw new Error(`${undeclared.join(', ')}: named by a command but not among the shapes`);
    const channels = commands.flatMap((command) =>
        Object.entries(command.args).flatMap(([key, type]) => {
            const message = /^Channel<(.+)>$/.exec(type);
            return message ? [{ name: command.name, key, message: message[1] }] : [];
        }),
    );
    const lines = [
        '// Written by scripts/gen-commands.mjs from app/src/commands/commands.json: edit',
        '// that file and run `npm run gen:commands`.',
        '',
        "import type { Channel } from './ipc';",
        ...importLines([...types], '../shell/wire.gen'),
        '',
        '/** Every command: its arguments (a key with ? may be left out) and its answer. */',
        'export interface Commands {',
        ...commands.map((c) => `  ${c.name}: { args: ${argsType(c.args)}; result: ${c.result} };`),
        '}',
        '',
        '/** The commands that open a push channel, with the message type the channel carries. */',
        'export interface ChannelMessages {',
        ...channels.map((c) => `  ${c.name}: ${c.message};`),
        '}',
        '',
    ];
    return lines.join('\n');
}

export function readDeclaration() {
    return JSON.parse(readFileSync(DECLARATION, 'utf8'));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const declaration = readDeclaration();
    writeFileSync(CLIENT, renderClient(declaration));
    writeFileSync(WIRE, renderWire(declaration));
    console.log(`wrote ${CLIENT} and ${WIRE}`);
}
