// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { device, flush, hub, scriptedBackend, snapshot } from '../../../../tests/helpers';
import { setLanguage } from '../../../shell/i18n';
import { useAppStore } from '../../../stores/appStore';
import { details } from '../testing/details';
import { DeviceDetailPane } from './DeviceDetailPane';
import { useDetailsStore } from './detailsStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const appInitial = useAppStore.getState();
const detailsInitial = useDetailsStore.getState();
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  useAppStore.setState(appInitial, true);
  useDetailsStore.setState(detailsInitial, true);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
  setLanguage('de');
});

const stick = device({ stableId: 'stick', product: 'Stick', manufacturer: 'ACME' });
const withStick = snapshot(1, [hub('root', [[1, stick]])]);
const without = snapshot(2, [hub('root', [[1, null]])]);

describe('device detail pane', () => {
  it('keeps the last name when the device goes, and shows its details again without a read when it returns', async () => {
    const backend = scriptedBackend({ get_device_details: () => details('stick') });
    useAppStore.setState({ snapshot: withStick, selectedDeviceId: 'stick' });
    await act(async () => {
      root.render(<DeviceDetailPane deviceId="stick" />);
      await flush();
    });
    expect(container.querySelector('h2')!.textContent).toBe('Stick');
    expect(container.querySelector('header p')!.textContent).toBe('ACME');
    expect(container.querySelector('[role="tab"][aria-selected="true"]')!.textContent).toBe('Übersicht');

    await act(async () => useAppStore.setState({ snapshot: without }));
    expect(container.querySelector('h2')!.textContent).toBe('Stick');
    expect(container.querySelector('header p')!.textContent).toBe('Nicht mehr angeschlossen');
    expect(container.textContent).toContain('„Stick“ ist nicht mehr angeschlossen.');

    await act(async () => {
      useAppStore.setState({ snapshot: snapshot(3, [hub('root', [[2, stick]])]) });
      await flush();
    });
    expect(container.querySelector('[role="tablist"]')).not.toBeNull();
    expect(backend.calls.filter((c) => c.cmd === 'get_device_details')).toHaveLength(1);
  });

  it('names an unknown disconnected device generically', async () => {
    scriptedBackend({});
    useAppStore.setState({ snapshot: without, selectedDeviceId: 'ghost' });
    await act(async () => root.render(<DeviceDetailPane deviceId="ghost" />));
    expect(container.querySelector('h2')!.textContent).toBe('Gerät getrennt');
    expect(container.textContent).toContain('Das gewählte Gerät ist nicht mehr angeschlossen.');
  });

  it('falls back to the overview when the new device lacks the open tab, and shows the error box on a failed read', async () => {
    setLanguage('en');
    let fail = false;
    scriptedBackend({
      get_device_details: ({ deviceId }) => {
        if (fail) throw 'The device is no longer connected.';
        const d = details(String(deviceId));
        if (deviceId === 'stick') d.descriptors.bosExpected = true;
        return d;
      },
      device_refresh_descriptors: () => {
        throw 'The device is no longer connected.';
      },
    });
    const other = device({ stableId: 'other', product: 'Other' });
    useAppStore.setState({
      snapshot: snapshot(1, [
        hub('root', [
          [1, stick],
          [2, other],
        ]),
      ]),
      selectedDeviceId: 'stick',
    });
    await act(async () => {
      root.render(<DeviceDetailPane deviceId="stick" />);
      await flush();
    });
    const bos = container.querySelector<HTMLButtonElement>('[data-tab="bos"]')!;
    await act(async () => bos.click());
    expect(useDetailsStore.getState().activeTab).toBe('bos');
    await act(async () => {
      root.render(<DeviceDetailPane deviceId="other" />);
      await flush();
    });
    expect(useDetailsStore.getState().activeTab).toBe('overview');
    fail = true;
    const reread = Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.includes('Reread'))!;
    await act(async () => {
      reread.click();
      await flush();
    });
    const alert = container.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain('Descriptors not readable');
    expect(alert.textContent).toContain('The device is no longer connected.');
  });
});
