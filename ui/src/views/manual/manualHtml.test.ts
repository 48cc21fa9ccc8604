import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { qualityGlyphSvg } from '../../widgets/quality';
import { HOSTILE, fixturePages } from './fixtures';
import { buildManualHtml } from './manualHtml';
import { filesFolder } from './texts';

const failingFetch = () => vi.fn(async () => new Response('missing', { status: 404 }));

const between = (html: string, start: string, end: string) => {
  const from = html.indexOf(start);
  return html.slice(from, html.indexOf(end, from + start.length));
};

describe('printable manual', () => {
  beforeEach(() => {
    setLanguage('de');
    vi.stubGlobal('fetch', failingFetch());
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    setLanguage('de');
  });

  it('prints hostile text literally, nowhere as markup', async () => {
    const html = await buildManualHtml(`1.0 ${HOSTILE}`, `/Users/a&b/<x>`, fixturePages());
    const escaped = "&lt;b&gt;x&lt;/b&gt;&amp;&quot;'";
    expect(html).not.toContain('<b>x</b>');
    expect(html).toContain(`<p>Absatz ${escaped}</p>`);
    expect(html).toContain(`<h3>Abschnitt ${escaped}</h3>`);
    expect(html).toContain(`Einführung ${escaped}`);
    expect(html).toContain(`<td>1.0 ${escaped}</td>`);
    expect(html).toContain('<code>/Users/a&amp;b/&lt;x&gt;</code>');
    expect(html).not.toMatch(/<script/i);
  });

  it('numbers the pages in navigation order, with overlines and anchors, and lists them in the contents', async () => {
    const html = await buildManualHtml('2.1.0', null, fixturePages());
    const head = /<section class="page" id="([a-z]+)">\n<p class="overline">([^<]*)<\/p>\n<h2>([^<]*)<\/h2>/g;
    const sections = [...html.matchAll(head)];
    expect(sections.map((m) => [m[1], m[2], m[3]])).toEqual([
      ['start', 'Einstieg', '01 Erste Schritte'],
      ['power', 'Ansichten', '02 Energie'],
      ['files', 'Grundlagen', '03 Dateien und Datenschutz'],
      ['keys', 'Grundlagen', '04 Tastatur'],
    ]);
    const contents = between(html, '<div class="contents">', '</div>');
    expect(contents).toContain('<h2>Inhalt</h2>');
    const groups = [...contents.matchAll(/<h3>([^<]*)<\/h3>/g)].map((m) => m[1]);
    expect(groups).toEqual(['Einstieg', 'Ansichten', 'Grundlagen']);
    expect(contents).toContain(
      '<td class="num">03</td><td class="title">Dateien und Datenschutz</td><td class="intro-cell">Was wo liegt.</td>',
    );
    expect(contents).not.toContain('<a ');
    // the cover ends with a break and every page begins on a new one; the contents bring no break of their own
    expect(html).toMatch(/\.cover\{[^}]*break-after:page/);
    expect(html).toMatch(/section\.page\{[^}]*break-before:page/);
    expect(html).not.toMatch(/\.contents\{[^}]*break/);
  });

  it('writes keys through the key names of this edition and quality rows with their glyphs', async () => {
    const html = await buildManualHtml('2.1.0', null, fixturePages());
    expect(html).toContain('<tr><th scope="row"><kbd>⌘</kbd>+<kbd>K</kbd></th><td>Palette</td></tr>');
    expect(html).toContain(`<td class="glyph">${qualityGlyphSvg('estimated')}</td><th scope="row">Geschätzt</th>`);
    expect(html).toContain('<td>Nicht ermittelbar. Im Feld steht ein Gedankenstrich.</td>');
    expect(html).toContain('<tr><th scope="row">data/kalvera.db</th><td>Datenbank</td></tr>');
    expect(html).toContain('<ul><li>eins</li><li>zwei</li></ul>');
    expect(html).toContain('<p class="note">Merke</p>');
  });

  it('adds the folder line on the files page only when the folder is known', async () => {
    const folder = '/Users/anna/Library/Application Support/kalvera';
    const withFolder = await buildManualHtml('2.1.0', folder, fixturePages());
    const files = between(withFolder, '<section class="page" id="files">', '</section>');
    expect(files).toContain(`<p class="folder">Alles davon unter <code>${folder}</code>.</p>`);
    expect(withFolder.match(/class="folder"/g)).toHaveLength(1);
    for (const folder of [null, undefined, '']) {
      expect(await buildManualHtml('2.1.0', folder, fixturePages())).not.toContain('class="folder"');
    }
  });

  it('shows a dash on the cover and nothing after the name in the footer while the version is unknown', async () => {
    const unknown = await buildManualHtml(undefined, null, fixturePages());
    expect(unknown).toContain('<tr><th>Fassung</th><td>—</td></tr>');
    expect(unknown).toMatch(/<p class="footer">Kalvera · Handbuch · [^<·]+<\/p>/);
    const known = await buildManualHtml('2.1.0', null, fixturePages());
    expect(known).toMatch(/<p class="footer">Kalvera · 2\.1\.0 · Handbuch · [^<·]+<\/p>/);
  });

  it('is written in the page language', async () => {
    setLanguage('en');
    const html = await buildManualHtml('2.1.0', '/x', fixturePages());
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<title>Kalvera — Manual</title>');
    expect(html).toContain('<h2>Contents</h2>');
    expect(html).toContain('<tr><th>Version</th><td>2.1.0</td></tr>');
    expect(html).toContain('All of it is under <code>/x</code>.');
    const stand = /<tr><th>Generated<\/th><td>([^<]+)<\/td><\/tr>/.exec(html)![1];
    expect(stand).toMatch(/^\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2}$/);
  });

  it('embeds the fonts that could be fetched and leaves the others to the system faces', async () => {
    const bytes = new Uint8Array([0x77, 0x4f, 0x46, 0x32, 0, 255]);
    const fetch = vi.fn(async (url: string) =>
      url.includes('inter') ? new Response(bytes, { status: 200 }) : Promise.reject(new TypeError('offline')),
    );
    vi.stubGlobal('fetch', fetch);
    const html = await buildManualHtml('2.1.0', null, fixturePages());
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(fetch.mock.calls.map(([url]) => url).join(' ')).toMatch(/jetbrains-mono-latin-400/);
    const rules = html.match(/@font-face\{[^}]*\}/g) ?? [];
    expect(rules).toEqual([
      "@font-face{font-family:'Inter';font-style:normal;font-weight:100 900;" +
        `src:url(data:font/woff2;base64,${Buffer.from(bytes).toString('base64')}) format('woff2');}`,
    ]);
    expect(html).toMatch(/font-family:'Inter',-apple-system/);

    vi.stubGlobal('fetch', failingFetch());
    expect(await buildManualHtml('2.1.0', null, fixturePages())).not.toContain('@font-face');
  });
});

describe('folder of the files line', () => {
  it.each([
    [
      '/Users/anna/Library/Application Support/org.kalvera.kalvera/config/config.toml',
      '/Users/anna/Library/Application Support/org.kalvera.kalvera',
    ],
    ['/home/u/.config/kalvera/config.toml', '/home/u/.config/kalvera'],
    ['/home/u/kalvera/config', '/home/u/kalvera'],
    ['/home/u/kalvera', '/home/u/kalvera'],
    ['/config.toml', '/'],
    ['', null],
  ])('%s → %s', (path, folder) => {
    expect(filesFolder(path)).toBe(folder);
  });
});
