import { lazy, Suspense, useEffect, useState } from 'react';
import { call } from './ipc/commands';
import { tellWindowTheme } from './ipc/windowTheme';
import { followReadyState } from './startup';
import { applyTheme, type ThemeSetting } from './shell/theme';
import { useAppStore } from './stores/appStore';
import { useConfigStore } from './stores/configStore';
import { DetailColumn } from './chrome/DetailColumn';
import { HeaderBar } from './chrome/HeaderBar';
import { focusViewSearch, installGlobalKeys } from './chrome/keys';
import { ShortcutSheet } from './chrome/ShortcutSheet';
import { Sidebar } from './chrome/Sidebar';
import { StatusBar } from './chrome/StatusBar';
import { ViewArea } from './chrome/ViewArea';
import { useExportStore } from './views/export/exportStore';
import { REPORT_FOR_VIEW } from './views/export/reports';
import { useManualStore } from './views/manual/manualStore';
import { PowerSourcesDialog } from './widgets/PowerSourcesDialog';
import { whenIdle } from './widgets/progressive';
import { preloadDevicesView } from './views/viewComponents';

// The export dialog and the manual (with its PDF writer) are loaded when first opened.
const ExportDialog = lazy(() => import('./views/export/ExportDialog').then((m) => ({ default: m.ExportDialog })));
const ManualDialog = lazy(() => import('./views/manual/ManualDialog').then((m) => ({ default: m.ManualDialog })));

// The command palette is loaded when first opened and stays from then on.
const CommandPalette = lazy(() => import('./chrome/CommandPalette').then((m) => ({ default: m.CommandPalette })));

function Palette() {
  const open = useAppStore((s) => s.paletteOpen);
  const [wanted, setWanted] = useState(open);
  if (open && !wanted) setWanted(true);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <CommandPalette />
    </Suspense>
  );
}

function Dialogs() {
  const manualOpen = useManualStore((s) => s.isOpen);
  const exportOpen = useExportStore((s) => s.open !== null);
  return (
    <>
      <Suspense fallback={null}>{manualOpen && <ManualDialog />}</Suspense>
      <Suspense fallback={null}>{exportOpen && <ExportDialog />}</Suspense>
    </>
  );
}

let interactiveMarked = false;
let sessionStarted = false;

/**
 * The first bus read, the app info and the live channels, started once per page life in
 * this order without waiting for each other. The entry script starts them as soon as the
 * staging question is asked, so the bus is on its way while the first frame is drawn; the
 * root component's mount effect starts them when nothing did before.
 */
export function startSession(): void {
  if (sessionStarted) return;
  sessionStarted = true;
  const app = useAppStore.getState();
  void app.loadSnapshot();
  void app.loadAppInfo();
  void app.startLiveUpdates();
}

function useMountEffects(setCheatsheet: (f: (open: boolean) => boolean) => void) {
  const theme = useAppStore((s) => s.theme);
  const themeSetting = useAppStore((s) => s.themeSetting);
  const loadState = useAppStore((s) => s.loadState);
  const hasSnapshot = useAppStore((s) => s.snapshot !== null);
  const configTheme = useConfigStore((s) => s.config?.general?.theme as ThemeSetting | undefined);
  const configLoaded = useConfigStore((s) => s.loaded);

  useEffect(() => applyTheme(theme), [theme]);

  useEffect(() => tellWindowTheme(theme, themeSetting), [theme, themeSetting]);

  useEffect(() => {
    if (configTheme !== undefined) useAppStore.getState().syncThemeFromConfig(configTheme);
  }, [configTheme]);

  useEffect(() => {
    if (interactiveMarked || loadState !== 'ready' || !hasSnapshot) return;
    interactiveMarked = true;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        call('perf_mark_interactive').catch(() => {});
      }),
    );
    // Once the page has settled, the topology is laid out in its worker, so the view finds it ready.
    // When that is done, the Devices view's code is fetched and compiled at the next idle moment,
    // not with the click that opens it (nor alongside the topology's reading and layout).
    whenIdle(
      () =>
        void import('./views/topology/layoutEngine')
          .then((m) => m.layOutAhead())
          .finally(() => whenIdle(() => void preloadDevicesView())),
    );
  }, [loadState, hasSnapshot]);

  useEffect(startSession, []);

  useEffect(followReadyState, [loadState, configLoaded]);

  useEffect(
    () =>
      installGlobalKeys({
        openPalette: () => useAppStore.getState().setPaletteOpen(true),
        closeOverlays: () => {
          const app = useAppStore.getState();
          app.setPaletteOpen(false);
          app.selectDevice(null);
          setCheatsheet(() => false);
          useExportStore.getState().closeDialog();
        },
        toggleSidebar: () => useAppStore.getState().toggleSidebar(),
        goToView: (view) => useAppStore.getState().setActiveView(view),
        focusSearch: () => void focusViewSearch(),
        openExport: () => {
          const kind = REPORT_FOR_VIEW[useAppStore.getState().activeView];
          if (kind) useExportStore.getState().openDialog(kind);
        },
        rescan: () => void useAppStore.getState().rescan(),
        toggleCheatsheet: () => setCheatsheet((open) => !open),
        toggleManual: () => useManualStore.getState().toggle(useAppStore.getState().activeView),
      }),
    [setCheatsheet],
  );
}

export function AppShell() {
  const [cheatsheet, setCheatsheet] = useState(false);
  useMountEffects(setCheatsheet);
  return (
    <>
      <div className="flex h-full flex-col">
        <div className="flex min-h-0 flex-1">
          <Sidebar />
          <div className="flex min-w-0 flex-1 flex-col">
            <HeaderBar />
            <main className="min-h-0 flex-1 overflow-y-auto p-5">
              <ViewArea />
            </main>
          </div>
          <DetailColumn />
        </div>
        <StatusBar />
      </div>
      <ShortcutSheet open={cheatsheet} onClose={() => setCheatsheet(false)} />
      <Palette />
      <PowerSourcesDialog />
      <Dialogs />
    </>
  );
}
