import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { CLIENT, WIRE, readDeclaration, renderClient, renderWire, type Declaration } from '../scripts/gen-commands.mjs';
import { call } from '../src/ipc/commands';
import { Channel, setTransport, type Transport } from '../src/ipc/ipc';
import type { TelemetryFrame } from '../src/shell/wire.gen';

afterEach(() => setTransport(null));

describe('the declaration of the commands', () => {
  it('is what the typed client was written from (else run `npm run gen:commands`)', () => {
    expect(readFileSync(CLIENT, 'utf8')).toBe(renderClient(readDeclaration()));
  });

  it('is what the wire records were written from (else run `npm run gen:commands`)', () => {
    expect(readFileSync(WIRE, 'utf8')).toBe(renderWire(readDeclaration()));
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

  it('sends the arguments as given, a channel among them', async () => {
    const calls = recording();
    const channel = new Channel<TelemetryFrame>();
    await call('subscribe_telemetry', { channel });
    await call('traffic_history', { deviceId: null, fromMs: 1, toMs: 2 });
    expect(calls).toEqual([
      { cmd: 'subscribe_telemetry', args: { channel } },
      { cmd: 'traffic_history', args: { deviceId: null, fromMs: 1, toMs: 2 } },
    ]);
  });

  it('takes only a declared command with its declared keys (the type check of the page build reads these lines)', () => {
    const refused = () => {
      // @ts-expect-error a command nobody declared
      void call('no_such_command');
      // @ts-expect-error a key the command does not declare
      void call('history_timeline', { fromMs: 0, toMs: 1, deviceId: 'a' });
      // @ts-expect-error a declared key left out
      void call('history_timeline', { fromMs: 0 });
      // @ts-expect-error a key of the wrong type
      void call('history_device_sessions', { deviceId: 7 });
    };
    expect(refused).toBeTypeOf('function');
  });
});
