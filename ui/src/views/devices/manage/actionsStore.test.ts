import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../../../tests/helpers';
import { setLanguage } from '../../../shell/i18n';
import { actionResultText, isFavorite, resolveDeviceName, useDeviceActionsStore } from './actionsStore';
import { actionItemTooltip, isEnabled, placeMenu } from './texts';
import { customNameToSend } from './DeviceMenu';

const initial = useDeviceActionsStore.getState();
beforeEach(() => useDeviceActionsStore.setState(initial, true));
afterEach(() => setLanguage('de'));

const unsupported = (reason: string) => ({ state: 'unsupported' as const, reason });
const macStorage = {
  eject: { state: 'available' as const },
  disable: unsupported('platformUnsupported'),
  enable: unsupported('platformUnsupported'),
  restart: unsupported('platformUnsupported'),
  cyclePort: unsupported('platformUnsupported'),
};

describe('device actions store', () => {
  it('confirms once: pending is cleared before the request, the answer is kept and capabilities are asked again', async () => {
    const backend = scriptedBackend({
      manage_eject: () => ({ outcome: 'failed', reason: 'noVolumes', explanation: 'Keine Volumes eingehängt.' }),
      manage_capabilities: () => macStorage,
    });
    const s = useDeviceActionsStore.getState();
    s.ask('disk', 'Stick', 'eject');
    const first = s.confirm();
    const second = s.confirm();
    await first;
    await second;
    await new Promise((r) => setTimeout(r, 0));
    expect(backend.calls.map((c) => c.cmd)).toEqual(['manage_eject', 'manage_capabilities']);
    expect(backend.calls[0].args).toEqual({ deviceId: 'disk' });
    const state = useDeviceActionsStore.getState();
    expect(state.pending).toBeNull();
    expect(state.lastResult?.result.outcome).toBe('failed');
    expect(state.capabilities.disk).toEqual(macStorage);
    expect(actionResultText('eject', state.lastResult!.result)).toBe('Keine Volumes eingehängt.');
  });

  it('shows a rejected eject as the error and a new ask clears result and error', async () => {
    scriptedBackend({
      manage_eject: () => {
        throw 'Auswerfen ist noch nicht gebaut.';
      },
    });
    const s = useDeviceActionsStore.getState();
    s.ask('disk', 'Stick', 'eject');
    await s.confirm();
    expect(useDeviceActionsStore.getState().error).toBe('Auswerfen ist noch nicht gebaut.');
    s.ask('disk', 'Stick', 'eject');
    expect(useDeviceActionsStore.getState()).toMatchObject({ error: null, lastResult: null });
    s.cancel();
    expect(useDeviceActionsStore.getState().pending).toBeNull();
  });

  it('keeps capability answers per device and a failure for the device it belongs to', async () => {
    scriptedBackend({
      manage_capabilities: ({ deviceId }) => {
        if (deviceId === 'bad') throw 'Gerät unbekannt.';
        return macStorage;
      },
    });
    const s = useDeviceActionsStore.getState();
    await s.loadCapabilities('bad');
    await s.loadCapabilities('disk');
    expect(useDeviceActionsStore.getState().capabilitiesError).toEqual({ deviceId: 'bad', message: 'Gerät unbekannt.' });
    expect(Object.keys(useDeviceActionsStore.getState().capabilities)).toEqual(['disk']);
  });

  it('toggles the favourite against the current meta and reloads the meta each time', async () => {
    let favorites: string[] = [];
    const backend = scriptedBackend({
      set_device_favorite: ({ deviceId, favorite }) => {
        favorites = favorite ? [String(deviceId)] : [];
        return null;
      },
      get_user_meta: () => ({ customNames: [], favorites, groups: [] }),
    });
    const s = useDeviceActionsStore.getState();
    await s.toggleFavorite('x');
    expect(isFavorite('x', useDeviceActionsStore.getState().meta)).toBe(true);
    await s.toggleFavorite('x');
    expect(isFavorite('x', useDeviceActionsStore.getState().meta)).toBe(false);
    expect(backend.calls.map((c) => `${c.cmd}${c.cmd === 'set_device_favorite' ? `:${c.args.favorite}` : ''}`)).toEqual([
      'set_device_favorite:true',
      'get_user_meta',
      'set_device_favorite:false',
      'get_user_meta',
    ]);
  });

  it('keeps the meta when a rename is refused without a database', async () => {
    scriptedBackend({
      set_device_custom_name: () => {
        throw 'Ohne Datenbank lässt sich kein Name merken.';
      },
    });
    useDeviceActionsStore.setState({ meta: { customNames: [['x', 'Alt']], favorites: [], groups: [] } });
    await useDeviceActionsStore.getState().rename('x', 'Neu');
    expect(useDeviceActionsStore.getState().error).toBe('Ohne Datenbank lässt sich kein Name merken.');
    expect(resolveDeviceName('x', 'Reported', useDeviceActionsStore.getState().meta)).toBe('Alt');
    expect(resolveDeviceName('y', 'Reported', useDeviceActionsStore.getState().meta)).toBe('Reported');
  });

  it('counts primary feedback hosts and never below zero', () => {
    const release = useDeviceActionsStore.getState().claimFeedback();
    expect(useDeviceActionsStore.getState().feedbackHosts).toBe(1);
    release();
    release();
    expect(useDeviceActionsStore.getState().feedbackHosts).toBe(0);
  });
});

describe('menu items and placement', () => {
  it.each([
    [{ state: 'available' as const }, true, 'Meldet das Gerät bei macOS ab, damit es gefahrlos abgezogen werden kann'],
    [{ state: 'needsElevation' as const }, true, 'Verlangt eine Bestätigung als Administrator.'],
    [unsupported('notPresent'), false, 'Das Gerät ist gerade nicht angeschlossen.'],
    [
      unsupported('platformUnsupported'),
      false,
      'Unter macOS führt Kalvera diese Aktion nicht aus. Datenträger lassen sich im Finder auswerfen.',
    ],
  ])('%o', (availability, enabled, tooltip) => {
    expect(isEnabled(availability)).toBe(enabled);
    expect(actionItemTooltip('eject', availability)).toBe(tooltip);
  });

  it('keeps the menu 8 px inside the window', () => {
    const view = { width: 1000, height: 700 };
    expect(placeMenu(990, 690, { width: 240, height: 200 }, view)).toEqual({ left: 752, top: 492 });
    expect(placeMenu(-5, 2, { width: 240, height: 200 }, view)).toEqual({ left: 8, top: 8 });
    expect(placeMenu(100, 100, { width: 240, height: 200 }, view)).toEqual({ left: 100, top: 100 });
  });

  it('sends a trimmed name, and null for blanks', () => {
    expect(customNameToSend('  Mein Stick ')).toBe('Mein Stick');
    expect(customNameToSend('   ')).toBeNull();
    expect(customNameToSend('x'.repeat(120))).toHaveLength(120);
  });

  it('says the device can be unplugged after an eject in English', () => {
    setLanguage('en');
    expect(actionResultText('eject', { outcome: 'ok' })).toBe('The device can now be unplugged.');
  });
});
