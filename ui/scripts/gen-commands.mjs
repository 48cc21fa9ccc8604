// Writes the page's typed command client, src/ipc/commandMap.gen.ts, from the
// declaration of the commands that the program's command table is built from
// (app/src/commands/commands.json). Run `npm run gen:commands` after editing the
// declaration; a Vitest fails while the written file differs from it.

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const DECLARATION = resolve(here, '../../app/src/commands/commands.json');
export const CLIENT = resolve(here, '../src/ipc/commandMap.gen.ts');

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
    const shapes = Object.entries(declaration.shapes ?? {});
    shapes.forEach(([name]) => types.add(name));
    const keyUnion = (keys) => (keys.length === 0 ? 'never' : keys.map((k) => `'${k}'`).join(' | '));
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
        `import type {\n${[...types]
            .sort()
            .map((t) => `  ${t},\n`)
            .join('')}} from './commandTypes';`,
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
        '// The keys of each answer object the declaration shapes (the program is checked',
        '// against the same shapes): tsc fails on the line of a type whose keys differ.',
        'type OptionalKeys<T> = { [P in keyof T]-?: object extends Pick<T, P> ? P : never }[keyof T];',
        'type KeysAre<T, Required extends PropertyKey, Optional extends PropertyKey> = [',
        '  Exclude<keyof T, OptionalKeys<T>>,',
        '  OptionalKeys<T>,',
        '] extends [Required, Optional]',
        '  ? [Required, Optional] extends [Exclude<keyof T, OptionalKeys<T>>, OptionalKeys<T>]',
        '    ? true',
        '    : false',
        '  : false;',
        'type Holds<T extends true> = T;',
        'export interface ShapesOfAnswers {',
        ...shapes.map(([name, keys]) => {
            const required = keys.filter((k) => !k.endsWith('?'));
            const optional = keys.filter((k) => k.endsWith('?')).map((k) => k.slice(0, -1));
            return `  ${name}: Holds<KeysAre<${name}, ${keyUnion(required)}, ${keyUnion(optional)}>>;`;
        }),
        '}',
        '',
        '/** Every command name with its argument keys, in the order of registration. */',
        'export const COMMAND_KEYS: { readonly [K in keyof Commands]: readonly string[] } = {',
        ...commands.map(
            (c) =>
                `  ${c.name}: [${Object.keys(c.args)
                    .map((k) => `'${k.replace(/\?$/, '')}'`)
                    .join(', ')}],`,
        ),
        '};',
        '',
    ];
    return lines.join('\n');
}

export function readDeclaration() {
    return JSON.parse(readFileSync(DECLARATION, 'utf8'));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    writeFileSync(CLIENT, renderClient(readDeclaration()));
    console.log(`wrote ${CLIENT}`);
}
