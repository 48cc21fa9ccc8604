import { afterEach, describe, expect, it } from 'vitest';
import { SHORTCUTS, SHORTCUT_GROUPS } from '../../../shell/shortcuts';
import { VIEWS } from '../../../shell/views';
import { setLanguage } from '../../../shell/i18n';
import { VIEW_IDS } from '../../../stores/appStore';
import { PATTERNS, PATTERN_LABELS } from '../../devices/benchmark/model';
import { DETAIL_TABS } from '../../devices/details/format';
import { ACTION_IDS } from '../../devices/manage/actionsStore';
import { ACTION_LABELS } from '../../devices/manage/texts';
import { SYMPTOM_LABELS, SYMPTOM_ORDER } from '../../diagnostics/vocabulary';
import { TRIGGER_LABELS, TRIGGER_ORDER } from '../../settings/logic';
import { MANUAL_PAGE_IDS, manualPage, type ManualBlock, type ManualPage, type ManualSection } from '../model';
import { MANUAL_PAGES } from './index';
import { QUALITY_EXPLANATIONS, qualityRows } from './quality';
import type { Language } from '../../../shell/wire.gen';

afterEach(() => setLanguage('de'));

function inLanguage<T>(lang: Language, f: () => T): T {
  setLanguage(lang);
  try {
    return f();
  } finally {
    setLanguage('de');
  }
}

const sectionOf = (page: ManualPage, title: string): ManualSection => {
  const found = page.sections.find((s) => s.title === title);
  if (!found) throw new Error(`no section "${title}" on ${page.id}: ${page.sections.map((s) => s.title).join(' | ')}`);
  return found;
};

const factsOf = (s: ManualSection) => s.blocks.flatMap((b) => (b.kind === 'facts' ? b.rows : []));

function blockTexts(b: ManualBlock): string[] {
  switch (b.kind) {
    case 'text':
    case 'note':
      return [b.text];
    case 'list':
      return b.items;
    case 'facts':
      return b.rows.flatMap((r) => [r.term, r.detail]);
    case 'keys':
      return b.rows.map((r) => r.detail);
    case 'quality':
      return [];
  }
}

const allTexts = (pages: ManualPage[]): string[] =>
  pages.flatMap((p) => [p.title, p.intro, ...p.sections.flatMap((s) => [s.title, ...s.blocks.flatMap(blockTexts)])]);

describe('the manual pages', () => {
  // id, German title, English title, German intro, English intro; a view's title is its label
  const table: Array<[string, string | null, string | null, string, string]> = [
    [
      'start',
      'Erste Schritte',
      'Getting started',
      'Was Kalvera tut, und die drei Dinge, die den Rest erklären.',
      'What Kalvera does, and the three things that explain the rest.',
    ],
    [
      'overview',
      null,
      null,
      'Der Gesamtzustand auf einer Fläche, aus Kacheln, die Sie selbst anordnen.',
      'The overall state on one surface, made of tiles that you arrange yourself.',
    ],
    [
      'devices',
      null,
      null,
      'Alle angeschlossenen Geräte in einer Tabelle — und alles, was sich über ein einzelnes sagen lässt.',
      'All connected devices in one table — and everything that can be said about a single one.',
    ],
    [
      'topology',
      null,
      null,
      'Controller, Hubs und physische Konnektoren als Baum.',
      'Controllers, hubs and physical connectors as a tree.',
    ],
    [
      'power',
      null,
      null,
      'Was der Bus an Energie verlangt — und warum macOS das meiste davon nicht misst.',
      'What the bus asks of the power supply — and why macOS does not measure most of it.',
    ],
    [
      'traffic',
      null,
      null,
      'Datendurchsatz je Gerät. Drei Stufen, die unterschiedlich tief messen — und unterschiedlich viel verlangen.',
      'Data throughput per device. Three tiers that measure at different depths — and demand different amounts.',
    ],
    [
      'history',
      null,
      null,
      'Welches Gerät wann an welchem Port steckte — aufgezeichnet von Kalvera, seit dem ersten Start.',
      'Which device was plugged into which port, and when — recorded by Kalvera since the first launch.',
    ],
    [
      'events',
      null,
      null,
      'Verbindungs- und Fehlerereignisse, während sie passieren.',
      'Connection and error events as they happen.',
    ],
    [
      'diagnostics',
      null,
      null,
      'Was am Bus auffällt — mit der Datengrundlage, auf der es auffiel.',
      'What stands out on the bus — with the data basis on which it stood out.',
    ],
    [
      'settings',
      null,
      null,
      'Von oben nach unten in der Reihenfolge, in der man ein Programm einrichtet.',
      'Top to bottom, in the order in which you set up a program.',
    ],
    [
      'quality',
      'Woher die Zahlen kommen',
      'Where the numbers come from',
      'Jeder Wert trägt ein Zeichen für seine Herkunft. Fünf gibt es.',
      'Every value carries a marker for its origin. There are five.',
    ],
    [
      'rights',
      'Erhöhte Rechte',
      'Elevated rights',
      'Warum Kalvera unter macOS keine braucht.',
      'Why Kalvera needs none on macOS.',
    ],
    [
      'about',
      'Kostenlos',
      'Free',
      'Was das Programm kostet — und was es dafür will.',
      'What the program costs — and what it wants in return.',
    ],
    [
      'files',
      'Dateien und Datenschutz',
      'Files and privacy',
      'Was wo liegt — und was den Rechner nicht verlässt.',
      'What is stored where — and what does not leave the computer.',
    ],
    [
      'keys',
      'Tastatur',
      'Keyboard',
      'Alle Kürzel. Die Ziffern springen in die Ansichten der Seitenleiste.',
      'All shortcuts. The digits jump to the views in the sidebar.',
    ],
  ];

  it.each(['de', 'en'] as const)('holds the pages in order with their titles and intros (%s)', (lang) => {
    const pages = inLanguage(lang, MANUAL_PAGES);
    const labels = inLanguage(lang, () => new Map(VIEWS().map((v) => [v.id as string, v.label])));
    expect(pages.map((p) => p.id)).toEqual([...MANUAL_PAGE_IDS]);
    expect(pages.map((p) => p.id)).toEqual(table.map(([id]) => id));
    pages.forEach((page, i) => {
      const [, titleDe, titleEn, introDe, introEn] = table[i];
      const title = lang === 'de' ? titleDe : titleEn;
      expect(page.title).toBe(title ?? labels.get(page.id));
      expect(page.intro).toBe(lang === 'de' ? introDe : introEn);
    });
  });

  it.each(['de', 'en'] as const)('has no empty section, block or text (%s)', (lang) => {
    for (const page of inLanguage(lang, MANUAL_PAGES)) {
      expect(page.sections.length, page.id).toBeGreaterThan(0);
      for (const s of page.sections) {
        expect(s.title.trim(), page.id).not.toBe('');
        expect(s.blocks.length, `${page.id} / ${s.title}`).toBeGreaterThan(0);
        for (const b of s.blocks) {
          if (b.kind === 'list') expect(b.items.length).toBeGreaterThan(0);
          if (b.kind === 'facts' || b.kind === 'keys') expect(b.rows.length, s.title).toBeGreaterThan(0);
          for (const t of blockTexts(b)) expect(t.trim(), `${page.id} / ${s.title}`).not.toBe('');
        }
      }
    }
  });

  it('keeps the macOS wording and no English sentence on the German pages', () => {
    const de = allTexts(MANUAL_PAGES());
    const en = allTexts(inLanguage('en', MANUAL_PAGES));
    const sample = [
      'Der Feed hält 200 Einträge.',
      'Über hundert Prozent gilt als überbucht.',
      'Kalvera läuft ohne Administratorrechte.',
      'Ein Gedankenstrich heißt „nicht verfügbar“ — nie null.',
    ];
    const english = [
      'The feed holds 200 entries.',
      'Above one hundred percent counts as oversubscribed.',
      'Kalvera runs without administrator rights.',
      'A dash means “not available” — never zero.',
    ];
    for (const s of sample)
      expect(
        de.some((t) => t.includes(s)),
        s,
      ).toBe(true);
    for (const s of english) {
      expect(
        en.some((t) => t.includes(s)),
        s,
      ).toBe(true);
      expect(
        de.some((t) => t.includes(s)),
        s,
      ).toBe(false);
    }
    // the other system's words never appear in this edition
    for (const t of [...de, ...en]) expect(t).not.toMatch(/Windows|Strg\+|Ctrl\+|Explorer|Infobereich/);
    expect(en.join(' ')).not.toMatch(/ Gerät | und | nicht /);
  });
});

describe('lists generated from the views’ vocabularies', () => {
  it.each(['de', 'en'] as const)('names every view with its shortcut ⌘+1, ⌘+2, … in sidebar order (%s)', (lang) => {
    const [page, views] = inLanguage(lang, () => [manualPage('start'), VIEWS()] as const);
    const rows = factsOf(sectionOf(page, lang === 'de' ? 'Die Ansichten' : 'The views'));
    expect(rows).toEqual(views.map((v, i) => ({ term: `⌘+${i + 1} · ${v.label}`, detail: v.description })));
    expect(views.map((v) => v.id)).toEqual([...VIEW_IDS]);
  });

  it('lists the detail tabs, device actions and benchmark patterns of the Devices view', () => {
    const page = manualPage('devices');
    const tabs = factsOf(sectionOf(page, 'Die Reiter im Detailfeld'));
    expect(tabs).toEqual(DETAIL_TABS().map((t) => ({ term: t.label, detail: t.hint })));

    const actions = sectionOf(page, 'Was Sie mit einem Gerät tun können');
    const labels = ACTION_LABELS();
    expect(factsOf(actions).map((r) => r.term)).toEqual(ACTION_IDS.map((a) => labels[a]));
    const remark = actions.blocks.find((b) => b.kind === 'note');
    expect(remark?.kind === 'note' && remark.text).toBe(
      '„Deaktivieren“, „Aktivieren“, „Neu starten“ und „Port kurz abschalten“ gibt es unter macOS nicht: Sie stehen ausgegraut im Menü, der Grund steht im Tooltip. „Sicher entfernen“ steht zur Verfügung.',
    );

    const patterns = PATTERN_LABELS();
    expect(factsOf(sectionOf(page, 'Benchmark')).map((r) => r.term)).toEqual(PATTERNS.map((p) => patterns[p].label));
  });

  it.each(['de', 'en'] as const)('lists the assistant’s symptoms and the notification triggers (%s)', (lang) => {
    const [diagnostics, settings, symptoms, triggers] = inLanguage(
      lang,
      () => [manualPage('diagnostics'), manualPage('settings'), SYMPTOM_LABELS(), TRIGGER_LABELS()] as const,
    );
    const assistant = sectionOf(diagnostics, lang === 'de' ? 'Der Assistent' : 'The assistant');
    expect(factsOf(assistant).map((r) => r.term)).toEqual(SYMPTOM_ORDER.map((s) => symptoms[s]));
    const triggerTitle = lang === 'de' ? 'Benachrichtigungen: die Auslöser' : 'Notifications: the triggers';
    const rules = sectionOf(settings, triggerTitle);
    expect(factsOf(rules).map((r) => r.term)).toEqual(TRIGGER_ORDER.map((t) => triggers[t]));
    const sections = factsOf(sectionOf(settings, lang === 'de' ? 'Die Abschnitte' : 'The sections'));
    expect(sections).toHaveLength(10);
  });

  it.each(['de', 'en'] as const)('gives each shortcut group a section and each shortcut a row (%s)', (lang) => {
    const [page, groups, shortcuts] = inLanguage(lang, () => [manualPage('keys'), SHORTCUT_GROUPS(), SHORTCUTS()]);
    const noteTitle = lang === 'de' ? 'Hinweis' : 'Note';
    expect(page.sections.map((s) => s.title)).toEqual([...groups.map((g) => g.label), noteTitle]);
    const keyRows = (s: ManualSection) => s.blocks.flatMap((b) => (b.kind === 'keys' ? b.rows : []));
    const rows = page.sections.slice(0, groups.length).map(keyRows);
    expect(rows.flat()).toHaveLength(shortcuts.length);
    groups.forEach((g, i) => {
      const mine = shortcuts.filter((s) => s.group === g.id);
      expect(rows[i]).toEqual(mine.map((s) => ({ keys: s.keys, detail: s.description })));
    });
    // raw key names: the renderers turn "Strg" into the platform's modifier
    expect(rows.flat().some((r) => r.keys.includes('Strg'))).toBe(true);
    const last = page.sections[page.sections.length - 1];
    expect(last.blocks.some((b) => b.kind === 'note' && b.text.includes('F1'))).toBe(true);
  });

  it('carries the quality block and the files the Part names', () => {
    const quality = manualPage('quality');
    expect(sectionOf(quality, 'Die fünf Zeichen').blocks[0]).toEqual({ kind: 'quality' });
    const order = ['measured', 'reported', 'derived', 'estimated', 'unavailable'];
    expect(qualityRows().map((r) => r.quality)).toEqual(order);
    expect(QUALITY_EXPLANATIONS().unavailable).toBe('Nicht ermittelbar. Im Feld steht ein Gedankenstrich.');
    expect(inLanguage('en', QUALITY_EXPLANATIONS).measured).toBe(
      'Actually measured. On macOS, practically only the power of the battery pack.',
    );

    const files = (lang: Language) => inLanguage(lang, () => factsOf(manualPage('files').sections[0]).map((r) => r.term));
    const pdf = 'data/Kalvera Handbuch.pdf';
    expect(files('de')).toEqual(['config/config.toml', 'config/kalvera-<datum>.log', 'data/kalvera.db', pdf]);
    expect(files('en')).toEqual(['config/config.toml', 'config/kalvera-<date>.log', 'data/kalvera.db', pdf]);
  });

  it('refuses an id that is not a page', () => {
    expect(manualPage('power').id).toBe('power');
    expect(() => manualPage('nope')).toThrow('Unbekannte Handbuchseite: nope');
  });
});
