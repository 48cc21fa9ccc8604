// Types of the generator of the typed command client, for the test that compares it.
export interface Declaration {
    commands: Array<{ name: string; kind: string; binds: string; args: Record<string, string>; result: string }>;
    shapes?: Record<string, string[]>;
}
export const DECLARATION: string;
export const CLIENT: string;
export function renderClient(declaration: Declaration): string;
export function readDeclaration(): Declaration;
