import interUrl from '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url';
import monoUrl from '@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2?url';

// The faces of the printable manual, read from the page's own assets and embedded as data.

const FONTS: Array<{ url: string; family: string; weight: string }> = [
  { url: interUrl, family: 'Inter', weight: '100 900' },
  { url: monoUrl, family: 'JetBrains Mono', weight: '400' },
];

function base64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

async function fontRule(font: (typeof FONTS)[number]): Promise<string> {
  try {
    const response = await fetch(font.url);
    if (!response.ok) return '';
    const data = base64(new Uint8Array(await response.arrayBuffer()));
    return (
      `@font-face{font-family:'${font.family}';font-style:normal;font-weight:${font.weight};` +
      `src:url(data:font/woff2;base64,${data}) format('woff2');}\n`
    );
  } catch {
    return '';
  }
}

/** The @font-face rules of the faces that could be read; a face that could not is left to the system faces. */
export async function embeddedFontRules(): Promise<string> {
  return (await Promise.all(FONTS.map(fontRule))).join('');
}
