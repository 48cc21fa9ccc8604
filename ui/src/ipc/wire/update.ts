// The answer of the update check.

export type { UpdateAnswer } from '../../shell/wire.gen';
