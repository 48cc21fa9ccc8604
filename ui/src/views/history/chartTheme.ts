// Chart helpers: colours from the theme tokens, and a width watcher.

/** The value of a theme token (`--color-{name}`) on the root element. */
export function themeColor(name: string, root: Element | null = globalThis.document?.documentElement ?? null): string {
  if (!root) return '';
  return getComputedStyle(root).getPropertyValue(`--color-${name}`).trim();
}

/** A colour with an opacity: #rgb and #rrggbb become rgba(); anything else is left to color-mix. */
export function withAlpha(color: string, alpha: number): string {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!hex) return `color-mix(in srgb, ${color} ${Math.round(alpha * 100)}%, transparent)`;
  let digits = hex[1];
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
  const n = Number.parseInt(digits, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

/** Calls back with the element's width now and whenever it changes; answers the disposer. */
export function observeWidth(element: HTMLElement, onWidth: (width: number) => void): () => void {
  let last = -1;
  const report = (width: number) => {
    if (width === last) return;
    last = width;
    onWidth(width);
  };
  report(element.getBoundingClientRect().width);
  if (typeof ResizeObserver === 'undefined') return () => {};
  const observer = new ResizeObserver((entries) => {
    for (const entry of entries) report(entry.contentRect.width);
  });
  observer.observe(element);
  return () => observer.disconnect();
}
