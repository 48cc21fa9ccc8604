// @vitest-environment happy-dom
import { act, Suspense, type ComponentType } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { reactRoot } from '../../tests/helpers';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('./overview/OverviewView', () => ({ OverviewView: () => <p>overview</p> }));
vi.mock('./devices/DevicesView', () => ({ DevicesView: () => <p>devices</p> }));
vi.mock('./settings/SettingsView', () => ({ SettingsView: () => <p>settings</p> }));

const mounted = reactRoot();

beforeEach(() => vi.resetModules());

/** Draws `View` in a boundary and answers what the first commit showed. */
function firstCommit(View: ComponentType): string {
  act(() =>
    mounted.root.render(
      <Suspense fallback={<p>loading</p>}>
        <View />
      </Suspense>,
    ),
  );
  return mounted.container.textContent ?? '';
}

describe('views loaded on demand', () => {
  it('draws the Devices view with its first render once its code was loaded ahead', async () => {
    const { VIEW_COMPONENTS, preloadDevicesView } = await import('./viewComponents');
    await preloadDevicesView();
    expect(firstCommit(VIEW_COMPONENTS.devices)).toBe('devices');
  });

  it('shows the loading state for a view not loaded ahead, then the view', async () => {
    const { VIEW_COMPONENTS } = await import('./viewComponents');
    expect(firstCommit(VIEW_COMPONENTS.settings)).toBe('loading');
    await act(async () => {
      await vi.dynamicImportSettled();
    });
    expect(mounted.container.textContent).toBe('settings');
  });
});
