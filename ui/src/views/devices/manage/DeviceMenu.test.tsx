// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flush, scriptedBackend } from '../../../../tests/helpers';
import { setLanguage } from '../../../shell/i18n';
import type { MenuTarget } from './DeviceActionsMenu';
import { ActionFeedback, DeviceMenuHost } from './DeviceMenu';
import { useDeviceActionsStore } from './actionsStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initial = useDeviceActionsStore.getState();
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  useDeviceActionsStore.setState(initial, true);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
  setLanguage('de');
});

const unsupported = { state: 'unsupported', reason: 'platformUnsupported' };
const storageCaps = {
  eject: { state: 'available' },
  disable: unsupported,
  enable: unsupported,
  restart: unsupported,
  cyclePort: unsupported,
};
const mouseCaps = { eject: unsupported, disable: unsupported, enable: unsupported, restart: unsupported, cyclePort: unsupported };

function Host({ target, onClose, input = false }: { target: MenuTarget | null; onClose: () => void; input?: boolean }) {
  return (
    <>
      <ActionFeedback primary />
      <DeviceMenuHost target={target} onClose={onClose} isInputDevice={() => input} />
    </>
  );
}

async function open(caps: unknown, options: { input?: boolean; eject?: () => unknown } = {}) {
  const backend = scriptedBackend({
    manage_capabilities: () => caps,
    get_user_meta: () => ({ customNames: [], favorites: [], groups: [] }),
    manage_eject: options.eject ?? (() => ({ outcome: 'ok' })),
  });
  const opener = document.createElement('button');
  document.body.appendChild(opener);
  let target: MenuTarget | null = { deviceId: 'd1', deviceName: '<b>x</b>&"\'', x: 20, y: 30, returnFocus: opener };
  const rerender = () =>
    root.render(
      <Host
        target={target}
        onClose={() => {
          target = null;
          rerender();
        }}
        input={options.input}
      />,
    );
  await act(async () => {
    rerender();
    await flush();
  });
  return { backend, opener };
}

const items = () => Array.from(document.querySelectorAll<HTMLElement>('[role="menuitem"]'));
const key = (el: Element, k: string) =>
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
  });

describe('device actions menu', () => {
  it('enables only eject for storage on macOS, greys the rest with the reason and focuses the first enabled item', async () => {
    await open(storageCaps);
    const menu = document.querySelector('[role="menu"]')!;
    expect(menu.getAttribute('aria-label')).toBe('Aktionen für <b>x</b>&"\'');
    expect(menu.querySelector('b')).toBeNull();
    const labels = items().map((i) => [i.textContent, i.getAttribute('aria-disabled') === 'true']);
    expect(labels).toEqual([
      ['Sicher entfernen', false],
      ['Deaktivieren', true],
      ['Aktivieren', true],
      ['Neu starten', true],
      ['Port kurz abschalten', true],
      ['Als Favorit merken', false],
      ['Eigenen Namen vergeben', false],
    ]);
    expect(items()[1].title).toBe(
      'Unter macOS führt Kalvera diese Aktion nicht aus. Datenträger lassen sich im Finder auswerfen.',
    );
    expect(document.activeElement).toBe(items()[0]);
  });

  it.each([
    { who: 'nobody moved it', moves: false, focused: 'Sicher entfernen' },
    { who: 'the user moved it', moves: true, focused: 'Eigenen Namen vergeben' },
  ])('moves the focus to an item the late actions enable only while $who', async ({ moves, focused }) => {
    let answer!: (caps: unknown) => void;
    await open(new Promise((resolve) => (answer = resolve)));
    // While the actions load, the first enabled item is the favourite.
    expect(document.activeElement?.textContent).toBe('Als Favorit merken');
    if (moves) key(document.activeElement!, 'ArrowDown');
    await act(async () => {
      answer(storageCaps);
      await flush();
    });
    expect(items()[0].textContent).toBe('Sicher entfernen');
    expect(document.activeElement?.textContent).toBe(focused);
  });

  it('moves between enabled items with wrapping, and Escape closes and returns the focus', async () => {
    const { opener } = await open(mouseCaps);
    const [fav, rename] = items().slice(5);
    expect(document.activeElement).toBe(fav);
    await key(fav, 'ArrowDown');
    expect(document.activeElement).toBe(rename);
    await key(rename, 'ArrowDown');
    expect(document.activeElement).toBe(fav);
    await key(fav, 'End');
    expect(document.activeElement).toBe(rename);
    await key(rename, 'Escape');
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('asks before ejecting, names the device as text and shows the backend refusal in the error box', async () => {
    await open(storageCaps, {
      input: true,
      eject: () => {
        throw 'Die Funktion hinter „manage_eject“ ist in dieser Version noch nicht gebaut.';
      },
    });
    await act(async () => items()[0].click());
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h2')!.textContent).toBe('<b>x</b>&"\' sicher entfernen?');
    expect(dialog.textContent).toContain('Das ist ein Eingabegerät.');
    expect(document.activeElement?.textContent).toBe('Abbrechen');
    const confirm = Array.from(dialog.querySelectorAll('button')).find((b) => b.textContent === 'Gerät sicher entfernen')!;
    await act(async () => {
      confirm.click();
      await flush();
    });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    const alert = document.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain('noch nicht gebaut');
  });

  it('reports an ok eject in a status box with the unplug sentence', async () => {
    setLanguage('en');
    await open(storageCaps);
    await act(async () => items()[0].click());
    const confirm = Array.from(document.querySelectorAll('[role="dialog"] button')).find(
      (b) => b.textContent === 'Safely remove device',
    )!;
    await act(async () => {
      (confirm as HTMLButtonElement).click();
      await flush();
      await flush();
    });
    expect(document.querySelector('[role="status"]')?.textContent).toContain('The device can now be unplugged.');
  });

  it('shows feedback only in the primary host while one is mounted', async () => {
    useDeviceActionsStore.setState({ error: 'Fehler X' });
    await act(async () => {
      root.render(
        <>
          <div data-host="secondary">
            <ActionFeedback primary={false} />
          </div>
          <div data-host="primary">
            <ActionFeedback primary />
          </div>
        </>,
      );
    });
    expect(document.querySelector('[data-host="secondary"]')!.textContent).toBe('');
    expect(document.querySelector('[data-host="primary"]')!.textContent).toContain('Fehler X');
    await act(async () =>
      root.render(
        <div data-host="secondary">
          <ActionFeedback primary={false} />
        </div>,
      ),
    );
    expect(document.querySelector('[data-host="secondary"]')!.textContent).toContain('Fehler X');
  });
});
