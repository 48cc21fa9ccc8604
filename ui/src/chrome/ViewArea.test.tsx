// @vitest-environment happy-dom
// The view area when the page could not read the bus: a connection lost for good
// (the program restarted, ends or is gone) is said in the UI language with what to
// do and without a retry that cannot work; any other failure keeps its retry.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { bridgeTransport, resetConnectionLost, setTransport } from '../ipc/ipc';
import { setLanguage } from '../shell/i18n';
import { useAppStore } from '../stores/appStore';
import { reactRoot } from '../../tests/helpers';
import { ViewArea } from './ViewArea';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted = reactRoot();
const initial = useAppStore.getState();

afterEach(() => {
  setTransport(null);
  resetConnectionLost();
  act(() => useAppStore.setState(initial, true));
  setLanguage('de');
});

describe('view area after a failed first read', () => {
  it.each([
    { status: 401, language: 'de', title: 'Keine Verbindung zu Kalvera', text: 'Kalvera wurde neu gestartet', retry: false },
    { status: 401, language: 'en', title: 'No connection to Kalvera', text: 'Kalvera was restarted', retry: false },
    { status: 503, language: 'de', title: 'Keine Verbindung zu Kalvera', text: 'Kalvera wird gerade beendet', retry: false },
    { status: 503, language: 'en', title: 'No connection to Kalvera', text: 'Kalvera is shutting down', retry: false },
    { status: 500, language: 'en', title: 'The bus could not be read', text: '(HTTP 500)', retry: true },
  ] as const)('HTTP $status in $language: $title, retry offered: $retry', async ({ status, language, title, text, retry }) => {
    setLanguage(language);
    setTransport(bridgeTransport('stale', async () => new Response('', { status })));
    await act(async () => {
      await useAppStore.getState().loadSnapshot();
      mounted.root.render(<ViewArea />);
    });
    const shown = mounted.container.textContent ?? '';
    expect(shown).toContain(title);
    expect(shown).toContain(text);
    expect(shown).not.toContain('HTTP 401');
    const buttons = [...mounted.container.querySelectorAll('button')].map((b) => b.textContent);
    expect(buttons.includes(language === 'de' ? 'Erneut versuchen' : 'Try again')).toBe(retry);
  });
});
