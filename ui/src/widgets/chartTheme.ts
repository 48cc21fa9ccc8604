// Colours and sizes that charts read at the moment they are built.

/** A CSS custom property of the root element, trimmed, or the fallback when empty. */
export function themeColor(property: string, fallback = ''): string {
  if (typeof document === 'undefined' || !document.documentElement) return fallback;
  const value = getComputedStyle(document.documentElement).getPropertyValue(property).trim();
  return value === '' ? fallback : value;
}

/** The colour at an opacity: rgba for hex colours, a color-mix for anything else. */
export function withAlpha(color: string, alpha: number): string {
  if (color === '') return '';
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (hex) {
    let digits = hex[1];
    if (digits.length === 3) digits = [...digits].map((d) => d + d).join('');
    const n = Number.parseInt(digits, 16);
    return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
  }
  return `color-mix(in srgb, ${color} ${Math.round(alpha * 100)}%, transparent)`;
}

/** Calls back with the element's width whenever it changes to another non-zero width. */
export function observeWidth(element: Element, onWidth: (width: number) => void): () => void {
  let last = 0;
  const check = (width: number) => {
    if (width > 0 && width !== last) {
      last = width;
      onWidth(width);
    }
  };
  if (typeof ResizeObserver !== 'undefined') {
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) check(entry.contentRect.width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }
  const onResize = () => check(element.getBoundingClientRect().width);
  window.addEventListener('resize', onResize);
  return () => window.removeEventListener('resize', onResize);
}
