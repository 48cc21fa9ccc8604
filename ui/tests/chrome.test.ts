import { afterEach, describe, expect, it, vi } from 'vitest';
import { fuzzyScore, rankMatches } from '../src/chrome/fuzzy';
import { handleGlobalKey, isEditableTarget, type GlobalKeyActions, type KeyLike } from '../src/chrome/keys';
import { buildPaletteEntries, entryText } from '../src/chrome/CommandPalette';
import { busCountText, captureText, deviceCountText } from '../src/chrome/StatusBar';
import { viewInfo, VIEWS } from '../src/shell/views';
import { VIEW_IDS } from '../src/shell/viewIds';
import { flattenDevices, findSelectedDevice, statusCounts } from '../src/shell/devices';
import { setLanguage } from '../src/shell/i18n';
import { tooltipPosition } from '../src/widgets/widgets';
import { device, hub, snapshot } from './helpers';

afterEach(() => setLanguage('de'));

describe('palette matching', () => {
  it('scores substrings by where they start and scattered letters by span', () => {
    expect(fuzzyScore('Go to Devices', 'dev').score).toBe(600);
    expect(fuzzyScore('Devolo adapter', 'dev').score).toBe(1000);
    expect(fuzzyScore('abcdevice', 'dev').score).toBe(400);
    expect(fuzzyScore('usb-dev', 'dev').score).toBe(600);
    // d..e..v spread over 7 characters: 100 * 3 / 7 = 42.9 -> 43
    expect(fuzzyScore('dxxexxv', 'dev')).toEqual({ score: 43, indices: [0, 3, 6] });
    expect(fuzzyScore('abc', 'abd').score).toBe(0);
    expect(fuzzyScore('anything', '   ').score).toBe(1);
  });

  it('ranks best first, keeps order among equals and drops non-matches', () => {
    const ranked = rankMatches(['Go to Devices', 'Device Hub', 'zzz', 'Go to Diagnostics devices'], 'dev', (s) => s);
    expect(ranked).toEqual(['Device Hub', 'Go to Devices', 'Go to Diagnostics devices']);
  });

  it('lists views, then actions, then the devices store rows', () => {
    setLanguage('en');
    const entries = buildPaletteEntries([
      {
        device: device({ stableId: 's1', vid: 0x1209, pid: 0x1, serialNumber: 'SN9', instanceId: 'USB\\VID_1209' }),
        controllerId: 'c1',
        controllerName: 'XHCI',
        hubInstanceId: 'hub',
        hubKind: 'usb3',
        portNumber: 2,
        portKey: { controllerId: 'c1', portChain: [3, 2] },
        depth: 2,
        isTypeC: false,
        companion: null,
        displayName: 'Dev Board',
        vendorName: null,
        category: 'other',
        subCategories: [],
        categoryEvidence: 'none',
      },
    ]);
    expect(entries.map((e) => e.group)).toEqual([...VIEWS().map(() => 'views'), ...Array(10).fill('actions'), 'devices']);
    const dev = entries.at(-1)!;
    expect(dev.hint).toBe('1209:0001 · SN9 · Port 3.2');
    const ranked = rankMatches(entries, 'dev', entryText);
    expect(ranked[0].id).toBe('device:s1');
    expect(ranked[1].id).toBe('view:devices');
    expect(entries.find((e) => e.id === 'action:export:eventLog')?.label).toBe('Export: Event log');
  });
});

describe('global keys', () => {
  function press(key: string, mods: Partial<KeyLike> = {}) {
    const actions: GlobalKeyActions = {
      openPalette: vi.fn(),
      closeOverlays: vi.fn(),
      toggleSidebar: vi.fn(),
      goToView: vi.fn(),
      focusSearch: vi.fn(),
      openExport: vi.fn(),
      rescan: vi.fn(),
      toggleCheatsheet: vi.fn(),
      toggleManual: vi.fn(),
    };
    const preventDefault = vi.fn();
    const handled = handleGlobalKey(
      { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: null, preventDefault, ...mods },
      actions,
    );
    const called = Object.entries(actions)
      .filter(([, fn]) => (fn as ReturnType<typeof vi.fn>).mock.calls.length > 0)
      .map(([name, fn]) => [name, ...(fn as ReturnType<typeof vi.fn>).mock.calls[0]]);
    expect(preventDefault).toHaveBeenCalledTimes(handled ? 1 : 0);
    return { handled, called };
  }

  it.each([
    ['Escape', {}, [['closeOverlays']]],
    ['F1', {}, [['toggleManual']]],
    ['F1', { ctrlKey: true }, []],
    ['F5', { shiftKey: true }, [['rescan']]],
    ['k', { metaKey: true }, [['openPalette']]],
    ['P', { ctrlKey: true }, [['openPalette']]],
    ['b', { ctrlKey: true }, [['toggleSidebar']]],
    ['f', { metaKey: true }, [['focusSearch']]],
    ['e', { metaKey: true }, [['openExport']]],
    ['r', { metaKey: true }, [['rescan']]],
    ['R', { metaKey: true, shiftKey: true }, []],
    [',', { metaKey: true }, [['goToView', 'settings']]],
    ['/', { ctrlKey: true }, [['toggleCheatsheet']]],
    ['0', { metaKey: true }, []],
    ['k', { metaKey: true, altKey: true }, []],
    ['k', {}, []],
  ] as Array<[string, Partial<KeyLike>, unknown[][]]>)('%s %o', (key, mods, expected) => {
    const { handled, called } = press(key, mods);
    expect(called).toEqual(expected);
    expect(handled).toBe(expected.length > 0);
  });

  it.each(VIEW_IDS.slice(0, 9).map((view, i) => [String(i + 1), view]))(
    'Cmd+%s goes to the view at that place in the sidebar (%s)',
    (digit, view) => {
      expect(press(digit, { metaKey: true }).called).toEqual([['goToView', view]]);
    },
  );

  it('leaves keys in text fields to the field', () => {
    const el = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, ...extra }) as unknown as EventTarget;
    expect(isEditableTarget(el('INPUT', { type: 'search' }))).toBe(true);
    expect(isEditableTarget(el('INPUT', { type: 'checkbox' }))).toBe(false);
    expect(isEditableTarget(el('TEXTAREA'))).toBe(true);
    expect(isEditableTarget(el('DIV', { isContentEditable: true }))).toBe(true);
    expect(isEditableTarget(el('BUTTON'))).toBe(false);
  });
});

describe('bus counts', () => {
  it('walks ports in number order, depth first below hubs', () => {
    const a = device({ product: 'A' });
    const b = device({ product: 'B' });
    const c = device({ product: 'C' });
    const h = device({
      product: 'Hub',
      childHub: hub(
        'h1',
        [
          [2, c],
          [1, b],
        ],
        'c1',
        [3],
      ),
    });
    const snap = snapshot(1, [
      hub('root', [
        [3, h],
        [1, a],
        [2, null],
      ]),
    ]);
    expect(flattenDevices(snap).map((r) => r.device.product)).toEqual(['A', 'Hub', 'B', 'C']);
    expect(flattenDevices(snap).map((r) => r.depth)).toEqual([1, 1, 2, 2]);
    expect(statusCounts(snap)).toEqual({ devices: 4, controllers: 1, hubs: 2 });
    expect(findSelectedDevice(snap, b.stableId)?.portKey.portChain).toEqual([3, 1]);
    expect(findSelectedDevice(snap, null)).toBeNull();
    expect(statusCounts(null)).toEqual({ devices: 0, controllers: 0, hubs: 0 });
    // walked once per snapshot and shared by its readers; a newer snapshot has rows of its own
    expect(flattenDevices(snap)).toBe(flattenDevices(snap));
    const later = snapshot(2, [hub('root', [[1, a]])]);
    expect(flattenDevices(later).map((r) => r.device.product)).toEqual(['A']);
    expect(statusCounts(later)).toEqual({ devices: 1, controllers: 1, hubs: 1 });
    expect(flattenDevices(snap)).toHaveLength(4);
  });

  it('writes the status bar texts with singular and plural', () => {
    const one = device({ childHub: hub('h', [[1, device()]]) });
    const counts = statusCounts(snapshot(1, [hub('root', [[1, one]])]));
    expect(deviceCountText(counts.devices)).toBe('2 Geräte verbunden');
    expect(busCountText(counts.controllers, counts.hubs)).toBe('1 Controller / 2 Hubs');
    setLanguage('en');
    expect(deviceCountText(1)).toBe('1 device connected');
    expect(busCountText(1, 2)).toBe('1 controller / 2 hubs');
    expect(busCountText(2, 1)).toBe('2 controllers / 1 hub');
    expect(captureText(null)).toBe('Capture: unknown');
    expect(captureText({ capturing: false, tier: 'proxy' })).toBe('Capture: off');
    expect(captureText({ capturing: true, tier: 'proxy' })).toBe('Capture: Tier A · system counters');
  });
});

describe('views', () => {
  it.each(['de', 'en'] as const)('names each view in sidebar order, no two alike, and refuses unknown ids (%s)', (lang) => {
    setLanguage(lang);
    const views = VIEWS();
    expect(views.map((v) => v.id)).toEqual([...VIEW_IDS]);
    expect(new Set(views.map((v) => v.label)).size).toBe(views.length);
    expect(new Set(views.map((v) => v.description)).size).toBe(views.length);
    expect(new Set(views.map((v) => v.icon)).size).toBe(views.length);
    setLanguage('de');
    expect(viewInfo('history').label).toBe('Chronik');
    expect(() => viewInfo('nope')).toThrow('Unbekannte View: nope');
  });
});

describe('tooltip placement', () => {
  const vp = { width: 1000, height: 800 };
  const tip = { width: 100, height: 30 };
  it('goes above, centred, with a 6 px gap', () => {
    expect(tooltipPosition({ left: 450, top: 400, width: 100, height: 20 }, tip, 'top', vp)).toEqual({ left: 450, top: 364 });
  });
  it('drops below an anchor at the top edge', () => {
    expect(tooltipPosition({ left: 450, top: 10, width: 100, height: 20 }, tip, 'top', vp)).toEqual({ left: 450, top: 36 });
  });
  it('stays 8 px inside the left and right edges and above the bottom', () => {
    expect(tooltipPosition({ left: 0, top: 400, width: 20, height: 20 }, tip, 'top', vp).left).toBe(8);
    expect(tooltipPosition({ left: 990, top: 400, width: 10, height: 20 }, tip, 'top', vp).left).toBe(892);
    expect(tooltipPosition({ left: 400, top: 790, width: 10, height: 10 }, tip, 'bottom', vp).top).toBe(762);
  });
  it('sits to the right, centred vertically', () => {
    expect(tooltipPosition({ left: 10, top: 100, width: 40, height: 40 }, tip, 'right', vp)).toEqual({ left: 56, top: 105 });
  });
});
