import { invoke } from './ipc';
import type { Commands } from './commandMap.gen';

// The typed client of the backend commands: `call` takes a command's name and its
// declared arguments and answers its declared result (both from commandMap.gen.ts,
// generated from app/src/commands/commands.json). The page calls every command
// through it, so a new command needs no hand-written wrapper here.

type CommandName = keyof Commands;
type CommandArgs<K extends CommandName> = Commands[K]['args'];
type CommandResult<K extends CommandName> = Commands[K]['result'];

type ArgsParameter<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** Calls a command with its declared arguments; answers its declared result. */
export function call<K extends CommandName>(name: K, ...args: ArgsParameter<K>): Promise<CommandResult<K>> {
  return invoke<CommandResult<K>>(name, args[0] ?? {});
}
