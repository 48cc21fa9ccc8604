// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { NumberSettingRow, ToggleSettingRow, type RowInfo } from './rows';
import { discoverSections, sameSections } from './SettingsView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  document.body.innerHTML = '';
  vi.useRealTimers();
  setLanguage('de');
});

const render = (node: React.ReactNode) => act(() => root.render(node));

function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function key(input: HTMLInputElement, name: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  act(() => {
    input.dispatchEvent(event);
  });
  return event;
}

const flushPromises = () => act(async () => {});

describe('number rows', () => {
  function debounceRow(onChange: (v: number, row: RowInfo) => unknown, value = 300) {
    render(
      <NumberSettingRow
        label="Entprellung der Ereignisse"
        configKey="monitoring.event_debounce_ms"
        value={value}
        min={100}
        max={1000}
        step={50}
        unit="ms"
        onChange={onChange as never}
      />,
    );
    return container.querySelector('input')!;
  }

  it('refuses bad text without sending, keeps it, and Escape drops it without reaching the page', () => {
    const onChange = vi.fn();
    const input = debounceRow(onChange);
    type(input, '5000');
    key(input, 'Enter');
    expect(onChange).not.toHaveBeenCalled();
    expect(container.textContent).toContain('Höchstens 1000 ms — der Wert wurde nicht gespeichert.');
    expect(input.value).toBe('5000');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    const seenByPage = vi.fn();
    window.addEventListener('keydown', seenByPage);
    const escape = key(input, 'Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(seenByPage).not.toHaveBeenCalled();
    expect(input.value).toBe('300');
    expect(container.textContent).not.toContain('Höchstens');
    // without pending text Escape goes on to the page
    key(input, 'Escape');
    expect(seenByPage).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', seenByPage);
  });

  it('saves a valid value with its row information and shows "Saved" for 2000 ms', async () => {
    const onChange = vi.fn(() => Promise.resolve({ ok: true }));
    const input = debounceRow(onChange);
    type(input, '333');
    key(input, 'Enter');
    expect(onChange).toHaveBeenCalledWith(333, { key: 'monitoring.event_debounce_ms', label: 'Entprellung der Ereignisse' });
    await flushPromises();
    expect(container.querySelector('[data-row-feedback="saved"]')?.textContent).toBe('Gespeichert');
    act(() => vi.advanceTimersByTime(1600));
    expect(container.querySelector('[data-row-feedback="saved"]')?.className).toContain('opacity-0');
    act(() => vi.advanceTimersByTime(400));
    expect(container.querySelector('[data-row-feedback]')).toBeNull();
  });

  it('sends nothing when the text equals the stored value', () => {
    const onChange = vi.fn();
    const input = debounceRow(onChange, 300);
    type(input, ' 300 ');
    key(input, 'Enter');
    expect(onChange).not.toHaveBeenCalled();
    expect(container.querySelector('[data-row-feedback]')).toBeNull();
  });

  it('shows a refused save in the row and keeps the typed text', async () => {
    const input = debounceRow(() => Promise.resolve({ ok: false, message: 'Platte voll' }));
    type(input, '400');
    act(() => input.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    await flushPromises();
    expect(container.querySelector('[data-row-feedback="error"]')?.textContent).toBe('Nicht gespeichert: Platte voll');
    expect(input.value).toBe('400');
  });
});

describe('toggle rows', () => {
  it('a second change cancels the first one\'s timers: "Saved" lasts 2000 ms after the last success', async () => {
    const onChange = vi.fn(() => Promise.resolve({ ok: true }));
    render(<ToggleSettingRow label="Energie-Warnungen" configKey="power.alerts_enabled" value={true} onChange={onChange} />);
    const box = container.querySelector('input')!;
    act(() => box.click());
    await flushPromises();
    act(() => vi.advanceTimersByTime(1500));
    act(() => box.click());
    await flushPromises();
    act(() => vi.advanceTimersByTime(1500));
    expect(container.querySelector('[data-row-feedback="saved"]')?.className).not.toContain('opacity-0');
    act(() => vi.advanceTimersByTime(500));
    expect(container.querySelector('[data-row-feedback]')).toBeNull();
    expect(onChange).toHaveBeenCalledTimes(2);
  });

  it('a rejection shows its sentence', async () => {
    setLanguage('en');
    render(<ToggleSettingRow label="x" configKey="a.b" value={false} onChange={() => Promise.reject('nope')} />);
    act(() => container.querySelector('input')!.click());
    await flushPromises();
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('Not saved: nope');
  });
});

describe('section discovery', () => {
  it('lists only sections with content, in document order', () => {
    document.body.innerHTML = `
      <div id="settings-general" data-settings-section="Allgemein"><section>x</section></div>
      <div id="settings-empty" data-settings-section="Leer"></div>
      <div id="settings-about" data-settings-section="Programm">Text</div>`;
    const found = discoverSections(document);
    expect(found).toEqual([
      { id: 'settings-general', title: 'Allgemein' },
      { id: 'settings-about', title: 'Programm' },
    ]);
    expect(sameSections(found, [...found])).toBe(true);
    expect(sameSections(found, found.slice(1))).toBe(false);
  });
});

describe('settings view states', () => {
  it('a configuration that cannot be loaded shows the error box; sections without configuration still work', async () => {
    vi.useRealTimers();
    const { scriptedBackend } = await import('../../../tests/helpers');
    const { useConfigStore } = await import('../../stores/configStore');
    const { resetNotifyStoreForTests } = await import('../../stores/notifyStore');
    const { resetUpdateCheckForTests } = await import('../../stores/updateStore');
    const { SettingsView } = await import('./SettingsView');
    resetNotifyStoreForTests();
    resetUpdateCheckForTests();
    useConfigStore.setState(useConfigStore.getInitialState());
    if (!('IntersectionObserver' in globalThis)) {
      (globalThis as Record<string, unknown>).IntersectionObserver = class {
        observe() {}
        disconnect() {}
      };
    }
    scriptedBackend({
      get_config: () => Promise.reject('config.toml gesperrt'),
      notify_rules: () => [],
      get_ui_settings: () => ({ closeToTray: false, overviewLayout: null, columnSets: null }),
      tray_state: () => ({ enabled: false, paused: false }),
      autostart_state: () => false,
      update_check: () => ({ state: 'unsupported' }),
      perf_stats: () => new Promise(() => {}),
    });
    render(<SettingsView />);
    // React renders what the answers bring when act() ends: let time pass in act() until the refusal shows
    const until = Date.now() + 5000;
    while (container.querySelector('[data-config-error]') === null && Date.now() < until) {
      await act(async () => {
        await new Promise((r) => setTimeout(r, 10));
      });
    }
    expect(container.querySelector('[data-config-error]')?.textContent).toContain(
      'Die Einstellungen ließen sich nicht laden: config.toml gesperrt',
    );
    const ids = Array.from(container.querySelectorAll('[data-settings-section]')).map((e) => e.id);
    expect(ids).toEqual([
      'settings-notifications',
      'settings-background',
      'settings-schedules',
      'settings-snapshot',
      'settings-performance',
      'settings-about',
    ]);
    // the performance panel is still reading; the update card is gone for an unsupported check
    expect(container.querySelector('#settings-performance')?.textContent).toContain('Wird gelesen …');
    expect(container.querySelector('[data-rules-empty]')).not.toBeNull();
  });

  it('a build without an update address keeps the update card and shows the refusal in the UI language', async () => {
    vi.useRealTimers();
    const { scriptedBackend } = await import('../../../tests/helpers');
    const { useConfigStore } = await import('../../stores/configStore');
    const { resetUpdateCheckForTests } = await import('../../stores/updateStore');
    const { UpdateSection } = await import('./NotifyCards');
    const cases = [
      { language: 'de' as const, sentence: 'Für diese Fassung ist keine Update-Adresse hinterlegt.' },
      { language: 'en' as const, sentence: 'No update address is configured for this build.' },
    ];
    for (const c of cases) {
      setLanguage(c.language);
      resetUpdateCheckForTests();
      useConfigStore.setState(useConfigStore.getInitialState());
      scriptedBackend({ update_check: () => Promise.reject(c.sentence) });
      render(<UpdateSection />);
      const until = Date.now() + 5000;
      while (container.querySelector('[data-update-error]') === null && Date.now() < until) {
        await act(async () => {
          await new Promise((r) => setTimeout(r, 10));
        });
      }
      expect(container.querySelector('#settings-update')).not.toBeNull();
      expect(container.querySelector('[data-update-error]')?.textContent).toBe(c.sentence);
      render(null);
    }
  });
});
