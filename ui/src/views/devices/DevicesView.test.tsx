// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, scriptedBackend } from '../../../tests/helpers';
import { DevicesView, resetColumnSetAdoptionForTests } from './DevicesView';
import { useDevicesStore } from './devicesStore';
import { defaultColumnSets, serializeColumnSets } from './model';
import { flatRow } from './testing/rows';
import { useNotifyStore } from '../../stores/notifyStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const devicesInitial = useDevicesStore.getState();
const notifyInitial = useNotifyStore.getState();
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  useDevicesStore.setState(devicesInitial, true);
  useNotifyStore.setState(notifyInitial, true);
  resetColumnSetAdoptionForTests();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

function backend(stored: string | null, rows = [flatRow(), flatRow({ category: 'hub' }, { category: 'hub' })]) {
  return scriptedBackend({
    get_device_rows: () => rows,
    get_user_meta: () => ({ customNames: [], favorites: [], groups: [] }),
    get_ui_settings: () => ({ closeToTray: false, overviewLayout: null, columnSets: stored }),
    set_ui_setting: () => null,
  });
}

async function mount() {
  await act(async () => {
    root.render(<DevicesView />);
    await flush();
    await flush();
  });
}

async function unmount() {
  await act(async () => root.render(<div />));
}

const writes = (b: ReturnType<typeof backend>) => b.calls.filter((c) => c.cmd === 'set_ui_setting').map((c) => c.args);

describe('devices view: column sets', () => {
  it('writes the cleaned-up sets once after adopting them and nothing on the next visit', async () => {
    const stored = JSON.stringify({ version: 1, active: 'Mine', sets: [{ name: 'Mine', columns: ['name', 'serial'] }] });
    const b = backend(stored);
    await mount();
    expect(useDevicesStore.getState().visibleColumns).toEqual(['name', 'serial']);
    expect(writes(b)).toHaveLength(1);
    const written = String(writes(b)[0].value);
    expect(writes(b)[0].key).toBe('devices.column_sets');
    expect(JSON.parse(written).sets.map((s: { name: string }) => s.name)).toEqual(['Standard', 'Mine']);
    await unmount();
    await mount();
    expect(writes(b)).toHaveLength(1);
    expect(useDevicesStore.getState().columnSets.active).toBe('Mine');
  });

  it('never writes back a stored text that is already in serialized form', async () => {
    const b = backend(serializeColumnSets(defaultColumnSets()));
    await mount();
    expect(writes(b)).toEqual([]);
  });

  it('writes the defaults when nothing usable was stored, and each change of the sets', async () => {
    const b = backend('{"sets":[{"name":"Twice","columns":["name","name"]}]}');
    await mount();
    expect(writes(b).map((w) => w.value)).toEqual([serializeColumnSets(defaultColumnSets())]);
    await act(async () => {
      useDevicesStore.getState().activateSet('Forensik');
      await flush();
    });
    expect(JSON.parse(String(writes(b).at(-1)!.value)).active).toBe('Forensik');
    // ticking a column changes no set and writes nothing
    await act(async () => {
      useDevicesStore.getState().setVisibleColumns(['name']);
      await flush();
    });
    expect(writes(b)).toHaveLength(2);
  });

  it('counts shown rows against all rows and says hubs are hidden', async () => {
    backend(serializeColumnSets(defaultColumnSets()));
    await mount();
    expect(container.querySelector('p')!.textContent).toBe('1 von 2 Geräten (Hubs ausgeblendet)');
  });

  it('keeps a column filter across renders and clears it with the reset of the empty state', async () => {
    backend(serializeColumnSets(defaultColumnSets()), [
      flatRow({ vendorName: 'Logitech' }),
      flatRow({ vendorName: 'Sony' }),
      flatRow({ vendorName: 'Logi Inc' }),
    ]);
    await mount();
    const type = async (label: string, text: string) => {
      const input = container.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await flush();
      });
      return input;
    };
    const count = () => container.querySelector('p')!.textContent;
    const vendor = await type('Hersteller filtern', 'logi');
    expect(count()).toBe('2 von 3 Geräten (Hubs ausgeblendet)');
    await act(async () => useDevicesStore.getState().setShowHubs(true));
    expect(count()).toBe('2 von 3 Geräten');
    await type('PID filtern', 'ffff');
    expect(container.textContent).toContain('Kein Gerät passt zu den Filtern');
    const reset = Array.from(container.querySelectorAll('button')).find((b) => b.textContent === 'Filter zurücksetzen')!;
    await act(async () => reset.click());
    expect(count()).toBe('3 von 3 Geräten');
    expect(vendor.value).toBe('');
  });
});

describe('devices view: the table on entry', () => {
  it('draws the rows in sight first and the rows kept ready for scrolling a frame later', async () => {
    backend(
      serializeColumnSets(defaultColumnSets()),
      Array.from({ length: 200 }, () => flatRow()),
    );
    // the table's body is laid out 360 px high: ten rows of 36 px are in sight
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(360);
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      await mount();
      const drawn = () => container.querySelectorAll('[data-row-id]').length;
      const inSight = drawn();
      expect(inSight).toBeGreaterThanOrEqual(10);
      expect(inSight).toBeLessThanOrEqual(12);
      await act(async () => {
        vi.advanceTimersToNextFrame();
        await flush();
      });
      // about a dozen more, for a short scroll
      expect(drawn()).toBeGreaterThanOrEqual(inSight + 8);
    } finally {
      vi.useRealTimers();
      height.mockRestore();
    }
  });
});
