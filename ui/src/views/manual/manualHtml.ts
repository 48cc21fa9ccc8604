import { currentLanguage, dateLocale, tr } from '../../shell/i18n';
import { keyLabels } from '../../shell/platform';
import { QUALITY_LABELS, QUALITY_ORDER, qualityGlyphSvg } from '../../widgets/quality';
import { embeddedFontRules } from './manualFonts';
import { MANUAL_NAV, type ManualBlock, type ManualPage } from './model';
import { MANUAL_PAGES } from './pages';
import { QUALITY_EXPLANATIONS } from './pages/quality';
import { FOLDER_LINE, MAKER, MANUAL_TITLE } from './texts';

// The printable manual: one self-contained HTML document (fonts embedded, no script, no outside
// address) that the backend prints to PDF in a view that runs no script.

const escapeHtml = (text: string): string =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const STYLE = `
:root{--bg:#FFFFFF;--surface:#F7F8FA;--border:#E3E7EC;--border-strong:#CBD2DA;--text:#171C23;--soft:#525D6B;
--muted:#8B95A1;--primary:#0FA396;--primary-soft:#E7F6F4;--r1:6px;--r2:10px}
@page{size:A4 portrait;margin:18mm 16mm}
*{box-sizing:border-box}
html,body{background:var(--bg);color:var(--text);margin:0;padding:0}
body{font-family:'Inter',-apple-system,BlinkMacSystemFont,'Helvetica Neue',Arial,sans-serif;font-size:10.5pt;
line-height:1.55;-webkit-print-color-adjust:exact;print-color-adjust:exact}
code,kbd{font-family:'JetBrains Mono',ui-monospace,Menlo,Consolas,monospace;font-size:0.9em}
kbd{border:1px solid var(--border-strong);border-radius:4px;padding:0 0.3em;background:var(--bg)}
h1,h2,h3,.overline{break-after:avoid;page-break-after:avoid}
h2{font-size:18pt;line-height:1.25;margin:0 0 4pt}
h3{font-size:12pt;margin:14pt 0 4pt}
p{margin:0 0 6pt}
ul{margin:0 0 6pt;padding-left:16pt}
li,tr,.note{break-inside:avoid;page-break-inside:avoid}
.overline{font-size:8pt;letter-spacing:0.08em;text-transform:uppercase;color:var(--muted);margin:0 0 2pt}
.intro{color:var(--soft);font-size:11.5pt;margin-bottom:10pt}
.cover{break-after:page;page-break-after:always;padding-top:40mm}
.wordmark{font-size:9pt;letter-spacing:0.08em;text-transform:uppercase;color:var(--muted);margin-bottom:16pt}
.cover h1{font-size:40pt;line-height:1.1;margin:0}
.claim{font-size:22pt;color:var(--primary);margin:2pt 0 14pt}
.rule{border:0;border-top:2px solid var(--primary);width:30mm;margin:0 0 14pt}
.lede{font-size:12pt;color:var(--soft);max-width:130mm}
.cover-box{margin-top:20mm;background:var(--surface);border:1px solid var(--border);border-radius:var(--r2);
padding:8pt 12pt;max-width:110mm}
.cover-box table{border-collapse:collapse;font-size:9.5pt}
.cover-box th{text-align:left;font-weight:600;color:var(--soft);padding:2pt 14pt 2pt 0}
.cover-box td{padding:2pt 0}
.contents h2{margin-bottom:10pt}
.contents h3{font-size:9pt;letter-spacing:0.08em;text-transform:uppercase;color:var(--muted);margin:12pt 0 4pt}
.contents table{width:100%;border-collapse:collapse;table-layout:fixed;font-size:9.5pt}
.contents col.num{width:10mm}
.contents col.title{width:42mm}
.contents td{vertical-align:top;padding:2pt 0}
.contents td.num{color:var(--primary);font-weight:600}
.contents td.title{font-weight:600;padding-right:8pt}
.contents td.intro-cell{color:var(--soft)}
section.page{break-before:page;page-break-before:always}
table.rows{width:100%;border-collapse:collapse;font-size:9.5pt;margin:0 0 8pt;border:1px solid var(--border);
border-radius:var(--r1)}
table.rows th,table.rows td{text-align:left;vertical-align:top;padding:4pt 6pt;border-top:1px solid var(--border)}
table.rows th{width:34%;font-weight:600}
table.rows td{color:var(--soft)}
table.rows tr:nth-child(odd){background:var(--surface)}
table.keys th{width:26%;font-weight:400}
table.quality th{width:38%}
table.quality td.glyph{width:8mm;color:var(--soft)}
table.quality svg{vertical-align:-1px}
.note{background:var(--primary-soft);border-left:3px solid var(--primary);border-radius:0 var(--r1) var(--r1) 0;
padding:6pt 8pt;margin:0 0 8pt}
.footer{margin-top:18pt;padding-top:6pt;border-top:1px solid var(--border);font-size:8.5pt;color:var(--muted)}
`;

function blockHtml(block: ManualBlock): string {
  switch (block.kind) {
    case 'text':
      return `<p>${escapeHtml(block.text)}</p>`;
    case 'list':
      return `<ul>${block.items.map((item) => `<li>${escapeHtml(item)}</li>`).join('')}</ul>`;
    case 'facts':
      return `<table class="rows facts">${block.rows
        .map((row) => `<tr><th scope="row">${escapeHtml(row.term)}</th><td>${escapeHtml(row.detail)}</td></tr>`)
        .join('')}</table>`;
    case 'keys':
      return `<table class="rows keys">${block.rows
        .map((row) => {
          const keys = keyLabels(row.keys)
            .map((key) => `<kbd>${escapeHtml(key)}</kbd>`)
            .join('+');
          return `<tr><th scope="row">${keys}</th><td>${escapeHtml(row.detail)}</td></tr>`;
        })
        .join('')}</table>`;
    case 'note':
      return `<p class="note">${escapeHtml(block.text)}</p>`;
    case 'quality': {
      const labels = QUALITY_LABELS();
      const explanations = QUALITY_EXPLANATIONS();
      return `<table class="rows quality">${QUALITY_ORDER.map(
        (q) =>
          `<tr><td class="glyph">${qualityGlyphSvg(q)}</td><th scope="row">${escapeHtml(labels[q])}</th>` +
          `<td>${escapeHtml(explanations[q])}</td></tr>`,
      ).join('')}</table>`;
    }
  }
}

interface Numbered {
  page: ManualPage;
  number: string;
  group: string;
}

/** The given pages in navigation order, numbered from 01, each with its group's title. */
function numberPages(pages: ManualPage[]): Array<{ group: string; entries: Numbered[] }> {
  let n = 0;
  return MANUAL_NAV().map((group) => ({
    group: group.title,
    entries: group.pages.flatMap((id) => {
      const page = pages.find((p) => p.id === id);
      if (!page) return [];
      n += 1;
      return [{ page, number: String(n).padStart(2, '0'), group: group.title }];
    }),
  }));
}

function pageHtml({ page, number, group }: Numbered, folder: string | null): string {
  const parts = [
    `<section class="page" id="${escapeHtml(page.id)}">`,
    `<p class="overline">${escapeHtml(group)}</p>`,
    `<h2>${number} ${escapeHtml(page.title)}</h2>`,
    `<p class="intro">${escapeHtml(page.intro)}</p>`,
  ];
  for (const section of page.sections) {
    parts.push(`<h3>${escapeHtml(section.title)}</h3>`);
    for (const block of section.blocks) parts.push(blockHtml(block));
  }
  if (page.id === 'files' && folder) {
    const line = FOLDER_LINE();
    parts.push(`<p class="folder">${escapeHtml(line.before)}<code>${escapeHtml(folder)}</code>${line.after}</p>`);
  }
  parts.push('</section>');
  return parts.join('\n');
}

/**
 * The whole manual as one printable HTML document. `version` and `folder` are left out where unknown;
 * the pages are the manual's own unless others are given.
 */
export async function buildManualHtml(
  version?: string | null,
  folder?: string | null,
  pages: ManualPage[] = MANUAL_PAGES(),
): Promise<string> {
  const fontRules = await embeddedFontRules();
  const stand = new Date().toLocaleString(dateLocale());
  const groups = numberPages(pages);
  const title = MANUAL_TITLE();
  const versionText = version ? escapeHtml(version) : '—';

  const cover = [
    '<div class="cover">',
    `<div class="wordmark">${escapeHtml(MAKER.name)}</div>`,
    '<h1>Kalvera</h1>',
    `<p class="claim">${escapeHtml(title)}</p>`,
    '<hr class="rule">',
    `<p class="lede">${escapeHtml(
      tr(
        'Eine Seite je Ansicht: was sie zeigt, wie sie bedient wird und woher ihre Zahlen stammen. Dasselbe steht im Programm unter F1.',
        'One page per view: what it shows, how to use it and where its numbers come from. The same text is available in the program under F1.',
      ),
    )}</p>`,
    '<div class="cover-box"><table>',
    `<tr><th>${escapeHtml(tr('Fassung', 'Version'))}</th><td>${versionText}</td></tr>`,
    `<tr><th>${escapeHtml(tr('Stand', 'Generated'))}</th><td>${escapeHtml(stand)}</td></tr>`,
    `<tr><th>Web</th><td>${escapeHtml(MAKER.web)}</td></tr>`,
    '</table></div>',
    '</div>',
  ].join('\n');

  const contents = [
    '<div class="contents">',
    `<h2>${escapeHtml(tr('Inhalt', 'Contents'))}</h2>`,
    ...groups
      .filter((g) => g.entries.length > 0)
      .map(
        (g) =>
          `<h3>${escapeHtml(g.group)}</h3><table><colgroup><col class="num"><col class="title"><col></colgroup>` +
          g.entries
            .map(
              (e) =>
                `<tr><td class="num">${e.number}</td><td class="title">${escapeHtml(e.page.title)}</td>` +
                `<td class="intro-cell">${escapeHtml(e.page.intro)}</td></tr>`,
            )
            .join('') +
          '</table>',
      ),
    '</div>',
  ].join('\n');

  const body = groups.flatMap((g) => g.entries.map((e) => pageHtml(e, folder ?? null)));
  const footer = ['Kalvera', version ?? '', title, MAKER.web]
    .filter((part) => part !== '')
    .map(escapeHtml)
    .join(' · ');

  return [
    '<!DOCTYPE html>',
    `<html lang="${currentLanguage()}">`,
    '<head>',
    '<meta charset="utf-8">',
    `<title>${escapeHtml(`Kalvera — ${title}`)}</title>`,
    `<style>\n${fontRules}${STYLE}</style>`,
    '</head>',
    '<body>',
    cover,
    contents,
    ...body,
    `<p class="footer">${footer}</p>`,
    '</body>',
    '</html>',
  ].join('\n');
}
