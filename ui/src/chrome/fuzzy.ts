interface FuzzyResult {
  score: number;
  indices: number[];
}

const WORD_START = /[\s\-_./:]/;

/** Scores how well a query matches a text: whole substrings first, then scattered letters by span. */
export function fuzzyScore(text: string, query: string): FuzzyResult {
  const q = query.trim().toLowerCase();
  if (q === '') return { score: 1, indices: [] };
  const t = text.toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) {
    const indices = Array.from({ length: q.length }, (_, i) => at + i);
    if (at === 0) return { score: 1000, indices };
    return { score: WORD_START.test(t[at - 1]) ? 600 : 400, indices };
  }
  const indices: number[] = [];
  let from = 0;
  for (const ch of q) {
    const found = t.indexOf(ch, from);
    if (found < 0) return { score: 0, indices: [] };
    indices.push(found);
    from = found + 1;
  }
  const span = indices[indices.length - 1] - indices[0] + 1;
  return { score: Math.round((100 * q.length) / span), indices };
}

/** Entries with a score above 0, best first; equal scores keep their order. */
export function rankMatches<T>(entries: T[], query: string, textOf: (entry: T) => string): T[] {
  return entries
    .map((entry, order) => ({ entry, order, score: fuzzyScore(textOf(entry), query).score }))
    .filter((r) => r.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order)
    .map((r) => r.entry);
}
