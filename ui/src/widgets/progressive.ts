import { useEffect, useState } from 'react';

/**
 * How many of `total` items a long list draws: the first `step` at once, `step` more each
 * frame after, so that showing a list of many hundred entries never holds up the page.
 */
export function useGrowingCount(total: number, step: number): number {
  const [count, setCount] = useState(step);
  useEffect(() => {
    if (count >= total) return;
    const frame = requestAnimationFrame(() => setCount((c) => c + step));
    return () => cancelAnimationFrame(frame);
  }, [count, total, step]);
  return Math.min(count, total);
}
