import { beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../tests/helpers';
import { resetNotifyStoreForTests, useNotifyStore } from './notifyStore';

beforeEach(() => resetNotifyStoreForTests());

const answers = {
  notify_rules: () => [],
  get_ui_settings: () => ({ closeToTray: true, overviewLayout: '{"version":1}', columnSets: null }),
  tray_state: () => ({ enabled: true, paused: false }),
  autostart_state: () => ({ enabled: false }),
};

describe('notify store', () => {
  it('loads the settings rows together with rules, tray and login item', async () => {
    scriptedBackend(answers);
    await useNotifyStore.getState().load();
    expect(useNotifyStore.getState()).toMatchObject({
      loaded: true,
      error: null,
      settings: { closeToTray: true, overviewLayout: '{"version":1}', columnSets: null },
    });
  });

  it('keeps the parts that answered when another fails, records the failure and counts as loaded', async () => {
    scriptedBackend({ ...answers, notify_rules: () => Promise.reject('Regeln nicht lesbar.') });
    await useNotifyStore.getState().load();
    expect(useNotifyStore.getState()).toMatchObject({
      loaded: true,
      error: 'Regeln nicht lesbar.',
      rules: [],
      settings: { overviewLayout: '{"version":1}' },
      tray: { enabled: true },
    });
  });

  it('leaves the initial settings when the settings rows cannot be read', async () => {
    scriptedBackend({ ...answers, get_ui_settings: () => Promise.reject('Keine Datenbank.') });
    await useNotifyStore.getState().load();
    expect(useNotifyStore.getState()).toMatchObject({
      loaded: true,
      error: 'Keine Datenbank.',
      settings: { overviewLayout: null },
    });
  });

  it('keeps a saved layout on screen when the save is rejected', async () => {
    const backend = scriptedBackend({
      set_ui_setting: () => Promise.reject('Ohne Datenbank lässt sich keine Einstellung merken.'),
    });
    await useNotifyStore.getState().saveLayout('{"version":1,"order":[],"hidden":[]}');
    expect(backend.calls[0]).toEqual({
      cmd: 'set_ui_setting',
      args: { key: 'overview.widget_layout', value: '{"version":1,"order":[],"hidden":[]}' },
    });
    expect(useNotifyStore.getState().settings.overviewLayout).toBe('{"version":1,"order":[],"hidden":[]}');
    expect(useNotifyStore.getState().error).toBe('Ohne Datenbank lässt sich keine Einstellung merken.');
  });
});
