// Types of the generator of the typed command client, for the test that compares it.
export interface Declaration {
    commands: Array<{ name: string; kind: string; binds: string; args: Record<string, string>; result: string }>;
    /** Each record's keys with their types, or one type expression. */
    shapes?: Record<string, Record<string, string> | string>;
}
export const DECLARATION: string;
export const CLIENT: string;
export const WIRE: string;
export function renderClient(declaration: Declaration): string;
export function renderWire(declaration: Declaration): string;
export function readDeclaration(): Declaration;
