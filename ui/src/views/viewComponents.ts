import { lazy, type ComponentType } from 'react';
import type { ViewId } from '../stores/appStore';
import { OverviewView } from './overview/OverviewView';

type Loaded = { default: ComponentType };

/**
 * A view loaded the first time it is shown, or ahead with `preload`. Once its code is in, the
 * view is handed over at once (a thenable that answers on the spot), so a view loaded ahead
 * is drawn with the click that opens it and does not wait a round through its loading skeleton.
 */
function lazyView(load: () => Promise<ComponentType>) {
  let loaded: Loaded | undefined;
  let pending: Promise<Loaded> | undefined;
  const preload = () =>
    (pending ??= load().then(
      (View) => (loaded = { default: View }),
      (reason: unknown) => {
        // A failed fetch may be tried again by the next visit.
        pending = undefined;
        throw reason;
      },
    ));
  const View = lazy(() => {
    if (!loaded) return preload();
    const ready = loaded;
    return { then: (resolve: (m: Loaded) => void) => resolve(ready) } as unknown as Promise<Loaded>;
  });
  return { View, preload };
}

// The overview is the first screen and comes with the page; every other view is loaded
// the first time it is shown, so the page starts with only what it draws first.
const devices = lazyView(() => import('./devices/DevicesView').then((m) => m.DevicesView));

/** The component of each view, by its id. */
export const VIEW_COMPONENTS: Record<ViewId, ComponentType> = {
  overview: OverviewView,
  devices: devices.View,
  topology: lazyView(() => import('./topology/TopologyView').then((m) => m.TopologyView)).View,
  power: lazyView(() => import('./power/PowerView').then((m) => m.PowerView)).View,
  traffic: lazyView(() => import('./traffic/TrafficView').then((m) => m.TrafficView)).View,
  history: lazyView(() => import('./history/HistoryView').then((m) => m.HistoryView)).View,
  events: lazyView(() => import('./events/EventsView').then((m) => m.EventsView)).View,
  diagnostics: lazyView(() => import('./diagnostics/DiagnosticsView').then((m) => m.DiagnosticsView)).View,
  settings: lazyView(() => import('./settings/SettingsView').then((m) => m.SettingsView)).View,
};

/**
 * Fetches and runs the Devices view's code ahead of its first visit, so opening it does not
 * wait for its code. A failure is left to the visit to show (it fetches the code again).
 */
export const preloadDevicesView = (): Promise<void> =>
  devices.preload().then(
    () => {},
    () => {},
  );
