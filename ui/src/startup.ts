import { useAppStore } from './stores/appStore';
import { useConfigStore } from './stores/configStore';
import { useUpdateStore } from './stores/updateStore';

/**
 * Runs whenever the first bus read is done (or the configuration arrived): the
 * configuration is fetched only once the bus is shown, and the update check on
 * start waits for the configuration.
 */
export function followReadyState(): void {
  if (useAppStore.getState().loadState !== 'ready') return;
  const config = useConfigStore.getState();
  if (!config.loaded) {
    void config.load();
    return;
  }
  if (config.config?.update?.check_on_start === true) void useUpdateStore.getState().checkOnce();
}
