import type { ManualPage } from './model';

export const HOSTILE = `<b>x</b>&"'`;

/** A few small pages, deliberately given out of navigation order. */
export function fixturePages(): ManualPage[] {
  return [
    {
      id: 'keys',
      title: 'Tastatur',
      intro: 'Alle Kürzel.',
      sections: [{ title: 'Navigation', blocks: [{ kind: 'keys', rows: [{ keys: ['Strg', 'K'], detail: 'Palette' }] }] }],
    },
    {
      id: 'start',
      title: 'Erste Schritte',
      intro: `Einführung ${HOSTILE}`,
      sections: [
        { title: `Abschnitt ${HOSTILE}`, blocks: [{ kind: 'text', text: `Absatz ${HOSTILE}` }] },
        {
          title: 'Liste',
          blocks: [
            { kind: 'list', items: ['eins', 'zwei'] },
            { kind: 'note', text: 'Merke' },
          ],
        },
      ],
    },
    {
      id: 'files',
      title: 'Dateien und Datenschutz',
      intro: 'Was wo liegt.',
      sections: [{ title: 'Die Dateien', blocks: [{ kind: 'facts', rows: [{ term: 'data/kalvera.db', detail: 'Datenbank' }] }] }],
    },
    {
      id: 'power',
      title: 'Energie',
      intro: 'Was der Bus verlangt.',
      sections: [{ title: 'Die fünf Zeichen', blocks: [{ kind: 'quality' }] }],
    },
  ];
}
