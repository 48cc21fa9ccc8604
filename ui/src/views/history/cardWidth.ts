import { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { observeWidth } from '../../widgets/chartTheme';

/** The page's rem in pixels, the unit the column widths are given in. */
export const REM = 16;

/** The widths from which more columns appear (of the device table and of the connections). */
const COLUMN_STEPS = [36, 42, 48, 56, 64].map((rem) => rem * REM);

/** The largest of the column steps that fits into `width`, 0 below the smallest. */
const columnStep = (width: number) => COLUMN_STEPS.filter((step) => step <= width).at(-1) ?? 0;

/**
 * The card's content width, for the columns that appear only from a width on, taken down to the
 * column step it reaches: a change that crosses no step (a scroll bar appearing as the list
 * grows) draws nothing anew. It comes with the layout of the card's first frame; a step other
 * than the default draws the card anew before that frame is painted.
 */
export function useCardWidth(): [React.RefObject<HTMLDivElement>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(() => columnStep(1024));
  useEffect(() => {
    if (!ref.current) return;
    return observeWidth(ref.current, (w) => flushSync(() => setWidth(columnStep(w))), { now: true });
  }, []);
  return [ref, width];
}
