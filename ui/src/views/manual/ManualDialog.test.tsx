// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { HOSTILE, fixturePages } from './fixtures';
import { ManualDialog } from './ManualDialog';
import { loadManualBuilder, resetManualPdfForTests, useManualPdf } from './manualPdf';
import { resetManualStoreForTests, useManualStore } from './manualStore';
import type { AppInfo } from '../../shell/wire.gen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The printable manual embeds the page's fonts, read over the network in the page; a unit
// test reads nothing from anywhere.
vi.mock('./manualFonts', () => ({ embeddedFontRules: async () => '' }));

let container: HTMLDivElement;
let root: Root;

const appInfo = (version: string): AppInfo => ({
  version,
  channel: 'stable',
  mockBackend: false,
  fixture: null,
  liveMonitoring: true,
});
const button = (name: RegExp) => Array.from(container.querySelectorAll('button')).find((b) => name.test(b.textContent ?? ''))!;
const navButton = (id: string) => container.querySelector<HTMLButtonElement>(`[data-manual-nav="${id}"]`)!;
const noNetwork = vi.fn(async () => {
  throw new Error('no network in unit tests');
});

/** Resolves once the PDF store is idle again (the attempt has ended one way or the other). */
const pdfSettled = () =>
  new Promise<void>((resolve) => {
    if (!useManualPdf.getState().busy) return resolve();
    const stop = useManualPdf.subscribe((s) => {
      if (!s.busy) {
        stop();
        resolve();
      }
    });
  });

async function show(page: Parameters<ReturnType<typeof useManualStore.getState>['open']>[0]) {
  await act(async () => root.render(<ManualDialog pages={fixturePages()} />));
  await act(async () => useManualStore.getState().open(page));
}

beforeEach(() => {
  setLanguage('de');
  resetManualStoreForTests();
  resetManualPdfForTests();
  useAppStore.setState({ appInfo: null });
  useConfigStore.setState({ path: '' });
  noNetwork.mockClear();
  vi.stubGlobal('fetch', noNetwork);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

// The builder is a chunk of its own: loaded once before the tests, however long a loaded machine takes.
beforeAll(async () => {
  await loadManualBuilder();
}, 60_000);

afterEach(() => {
  expect(noNetwork).not.toHaveBeenCalled();
  act(() => root.unmount());
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('manual window', () => {
  it('shows the page asked for, marks it in the navigation and moves between pages', async () => {
    await show('start');
    const dialog = container.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(container.querySelector('#manual-dialog-title')!.textContent).toBe('Handbuch');
    expect(navButton('start').getAttribute('aria-current')).toBe('page');
    expect(navButton('start').title).toBe(`Einführung ${HOSTILE}`);
    expect(container.querySelector('article h3')!.textContent).toBe('Erste Schritte');
    // hostile text stays text
    expect(container.querySelector('article p')!.textContent).toBe(`Einführung ${HOSTILE}`);
    expect(container.querySelector('article b')).toBeNull();
    const groups = Array.from(container.querySelectorAll('nav p')).map((p) => p.textContent);
    expect(groups).toEqual(['Einstieg', 'Ansichten', 'Grundlagen']);

    const content = container.querySelector<HTMLDivElement>('[data-manual-content]')!;
    content.scrollTop = 120;
    await act(async () => navButton('keys').click());
    expect(useManualStore.getState().page).toBe('keys');
    expect(navButton('keys').getAttribute('aria-current')).toBe('page');
    expect(navButton('start').hasAttribute('aria-current')).toBe(false);
    expect(content.scrollTop).toBe(0);
    expect(Array.from(container.querySelectorAll('article kbd')).map((k) => k.textContent)).toEqual(['⌘', 'K']);
    expect(container.querySelector('footer')!.textContent).toBe('Kalvera · — · Ein Programm von kalvera.app');

    await act(async () => container.querySelector<HTMLButtonElement>('[aria-label="Handbuch schließen"]')!.click());
    expect(useManualStore.getState()).toMatchObject({ isOpen: false, page: 'keys' });
    expect(container.querySelector('[role="dialog"]')).toBeNull();
  });

  it('names the files folder only while the configuration path is known', async () => {
    await show('files');
    expect(container.querySelector('[data-manual-folder]')).toBeNull();
    const folder = '/Users/anna/Library/Application Support/kalvera';
    await act(async () => useConfigStore.setState({ path: `${folder}/config/config.toml` }));
    expect(container.querySelector('[data-manual-folder]')!.textContent).toBe(`Alles davon unter ${folder}.`);
    expect(container.querySelector('[data-manual-folder] code')!.textContent).toBe(folder);
    await act(async () => navButton('start').click());
    expect(container.querySelector('[data-manual-folder]')).toBeNull();
  });

  it('makes the PDF once at a time, then shows a rejection as the error line and stays usable', async () => {
    let reject: (reason: unknown) => void = () => {};
    let asked: () => void = () => {};
    const firstCall = new Promise<void>((r) => (asked = r));
    const backend = scriptedBackend({
      open_manual_pdf: () =>
        new Promise((_, r) => {
          reject = r;
          asked();
        }),
    });
    useAppStore.setState({ appInfo: appInfo('3.4.5') });
    useConfigStore.setState({ path: '/Users/anna/kalvera/config/config.toml' });
    await show('power');
    expect(container.querySelector('footer')!.textContent).toBe('Kalvera · 3.4.5 · Ein Programm von kalvera.app');
    const pdf = button(/Als PDF öffnen/);
    expect(pdf.title).toBe('Schreibt das ganze Handbuch als PDF in den Datenordner und übergibt es dem Betriebssystem');
    await act(async () => {
      pdf.click();
      await firstCall;
    });
    expect(backend.calls).toHaveLength(1);
    expect(pdf.textContent).toBe('Wird erzeugt …');
    expect(pdf.disabled).toBe(true);
    await act(async () => pdf.click());
    const html = String(backend.calls[0].args.html);
    expect(html).toContain('<tr><th>Fassung</th><td>3.4.5</td></tr>');
    expect(backend.calls).toHaveLength(1);

    await act(async () => {
      reject('PDF-Export braucht das Kalvera-Fenster.');
      await pdfSettled();
    });
    const alert = container.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe('Das PDF ist nicht entstanden: PDF-Export braucht das Kalvera-Fenster.');
    expect(pdf.disabled).toBe(false);
    expect(pdf.textContent).toBe('Als PDF öffnen');
    await act(async () => navButton('keys').click());
    expect(navButton('keys').getAttribute('aria-current')).toBe('page');

    // the next attempt clears the line; a success shows nothing further
    let resolve: (value: unknown) => void = () => {};
    const secondCall = new Promise<void>((r) => (asked = r));
    scriptedBackend({
      open_manual_pdf: () =>
        new Promise((r) => {
          resolve = r;
          asked();
        }),
    });
    await act(async () => {
      pdf.click();
      await secondCall;
    });
    expect(container.querySelector('[role="alert"]')).toBeNull();
    expect(pdf.disabled).toBe(true);
    await act(async () => {
      resolve('/Users/anna/Library/Application Support/kalvera/Kalvera Handbuch.pdf');
      await pdfSettled();
    });
    expect(pdf.disabled).toBe(false);
    expect(container.querySelector('[role="alert"]')).toBeNull();
    // Only the test's own end bounds it: every step above waits on its event.
  }, 60_000);

  it('closes with Escape and gives the focus back', async () => {
    const before = document.createElement('button');
    document.body.appendChild(before);
    before.focus();
    await show('start');
    expect(container.querySelector('[role="dialog"]')!.contains(document.activeElement)).toBe(true);
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(useManualStore.getState().isOpen).toBe(false);
    expect(document.activeElement).toBe(before);
  });

  it('speaks English with the English labels', async () => {
    setLanguage('en');
    await show('start');
    expect(button(/Open as PDF/)).toBeTruthy();
    const closeButton = container.querySelector('[aria-label="Close manual"]')!;
    expect(closeButton.getAttribute('title')).toBe('Closes the manual (Esc)');
    expect(container.querySelector('footer')!.textContent).toBe('Kalvera · — · A program by kalvera.app');
  });
});
