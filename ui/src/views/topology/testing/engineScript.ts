// Stands in for the layout engine's worker script run in the page: like that script, it offers
// its in-page engine to the CommonJS `module` it finds among the globals while it runs.
const lent = (globalThis as { module?: { exports: Record<string, unknown> } }).module;
if (lent) lent.exports.Worker = class InPageEngine {};
