// Colours and sizes for the page's charts. Colours are read from the theme's custom
// properties when a chart is built, so a theme switch rebuilds the chart in new colours.

/**
 * The value of the theme token `name` on the root element (trimmed), or the fallback.
 * Tokens are looked up as `--name` and, as the style sheet declares its colours, `--color-name`.
 */
export function themeColor(name: string, fallback = ''): string {
  if (typeof document === 'undefined' || !document.documentElement) return fallback;
  const style = getComputedStyle(document.documentElement);
  const bare = name.replace(/^--/, '');
  for (const property of [`--${bare}`, `--color-${bare}`]) {
    const value = style.getPropertyValue(property).trim();
    if (value !== '') return value;
  }
  return fallback;
}

/** The colour at the given opacity: rgba for #rgb and #rrggbb, else a color-mix with transparent. */
export function withAlpha(color: string, alpha: number): string {
  if (color === '') return '';
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (hex) {
    let digits = hex[1];
    if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
    const r = parseInt(digits.slice(0, 2), 16);
    const g = parseInt(digits.slice(2, 4), 16);
    const b = parseInt(digits.slice(4, 6), 16);
    return `rgba(${r}, ${g}, ${b}, ${alpha})`;
  }
  return `color-mix(in srgb, ${color} ${Math.round(alpha * 100)}%, transparent)`;
}

/**
 * Calls back whenever the element's width changes to another non-zero width (a hidden
 * element keeps its chart as it was). With `now`, also with the width it has when first
 * laid out: where the browser observes sizes, that width comes with the next frame's layout
 * instead of a layout forced at once; elsewhere it is read at once and handed over right
 * after the caller's own work (never from inside it). Answers the disposer.
 */
export function observeWidth(
  element: HTMLElement,
  onWidth: (width: number) => void,
  { now = false }: { now?: boolean } = {},
): () => void {
  const observed = typeof ResizeObserver !== 'undefined';
  let last = now && observed ? 0 : element.getBoundingClientRect().width;
  let stopped = false;
  if (now && !observed) {
    const first = last;
    queueMicrotask(() => {
      if (!stopped) onWidth(first);
    });
  }
  const check = (width: number) => {
    if (!stopped && width > 0 && width !== last) {
      last = width;
      onWidth(width);
    }
  };
  if (observed) {
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) check(entry.contentRect.width);
    });
    observer.observe(element);
    return () => {
      stopped = true;
      observer.disconnect();
    };
  }
  const listener = () => check(element.getBoundingClientRect().width);
  window.addEventListener('resize', listener);
  return () => {
    stopped = true;
    window.removeEventListener('resize', listener);
  };
}
