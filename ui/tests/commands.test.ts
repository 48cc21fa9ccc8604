import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { CLIENT, WIRE, readDeclaration, renderClient, renderWire, type Declaration } from '../scripts/gen-commands.mjs';
import { COMMAND_KEYS } from '../src/ipc/commandMap.gen';
import { api, call } from '../src/ipc/commands';
import { setTransport, type Transport } from '../src/ipc/ipc';

afterEach(() => setTransport(null));

describe('the declaration of the commands', () => {
  it('is what the typed client was written from (else run `npm run gen:commands`)', () => {
    expect(readFileSync(CLIENT, 'utf8')).toBe(renderClient(readDeclaration()));
  });

  it('is what the wire records were written from (else run `npm run gen:commands`)', () => {
    expect(readFileSync(WIRE, 'utf8')).toBe(renderWire(readDeclaration()));
  });

  it('declares ninety distinct commands', () => {
    const names = readDeclaration().commands.map((c) => c.name);
    expect(names).toHaveLength(90);
    expect(new Set(names).size).toBe(90);
  });

  it('refuses a command declared twice', () => {
    const one = { name: 'a', kind: 'sync', binds: 'none', args: {}, result: 'null' };
    const twice: Declaration = { commands: [one, { ...one }] };
    expect(() => renderClient(twice)).toThrow('a is declared twice');
  });

  it('refuses a command whose answer names a record the shapes lack', () => {
    const declaration: Declaration = {
      commands: [{ name: 'a', kind: 'sync', binds: 'none', args: {}, result: 'Gadget[]' }],
      shapes: { Widget: { id: 'string' } },
    };
    expect(() => renderClient(declaration)).toThrow('Gadget: named by a command but not among the shapes');
  });
});

describe('the typed client', () => {
  function recording(): Array<{ cmd: string; args: Record<string, unknown> }> {
    const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
    const transport: Transport = {
      kind: 'custom',
      async invoke(cmd, args) {
        calls.push({ cmd, args });
        return null;
      },
      async openChannel() {
        return { id: 1, close: () => {} };
      },
    };
    setTransport(transport);
    return calls;
  }

  it('sends a command without arguments as an empty object', async () => {
    const calls = recording();
    await call('get_bus_snapshot');
    expect(calls).toEqual([{ cmd: 'get_bus_snapshot', args: {} }]);
  });

  it('calls, from every page function, a declared command with only its declared keys', async () => {
    const calls = recording();
    for (const [name, fn] of Object.entries(api)) {
      const before = calls.length;
      await (fn as (...args: unknown[]) => Promise<unknown>)(...Array.from({ length: fn.length }, () => 'x'));
      expect(calls.length, name).toBe(before + 1);
      const sent = calls[calls.length - 1];
      const declared = COMMAND_KEYS[sent.cmd as keyof typeof COMMAND_KEYS];
      expect(declared, `${name} calls ${sent.cmd}`).toBeDefined();
      for (const key of Object.keys(sent.args)) expect(declared, `${name} sends ${key}`).toContain(key);
    }
  });
});
