/** Joins the class names that are set; `false`, `null`, `undefined` and '' drop out. */
export const cx = (...parts: Array<string | false | null | undefined>): string => parts.filter(Boolean).join(' ');
