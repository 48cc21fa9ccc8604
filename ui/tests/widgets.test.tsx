// @vitest-environment happy-dom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../src/shell/i18n';
import { ModalDialog, useDialogFocus, type ModalDialogProps } from '../src/widgets/dialog';
import { DeviceStateDot, QualifiedValue, QualityMark, ViewErrorBoundary } from '../src/widgets/widgets';
import type { Qualified } from '../src/shell/wire.gen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  document.body.innerHTML = '';
  setLanguage('de');
});

const render = (node: React.ReactNode) => act(() => root.render(node));

describe('qualified values', () => {
  const ma = (v: number) => `${v} mA`;

  it('shows a missing value as a muted em dash with its mark, and no mark without a value at all', () => {
    const missing: Qualified<number> = { value: null, quality: 'unavailable', source: 'computed', note: null };
    render(<QualifiedValue qualified={missing} format={ma} />);
    const text = container.querySelector('span > span')!;
    expect(text.textContent).toBe('—');
    expect(text.className).toContain('text-muted');
    expect(container.querySelector('[role="img"]')?.getAttribute('aria-label')).toBe('Datenqualität: Nicht verfügbar');

    render(<QualifiedValue qualified={null} format={ma} />);
    expect(container.textContent).toBe('—');
    expect(container.querySelector('[role="img"]')).toBeNull();

    render(<QualifiedValue qualified={{ ...missing, value: 0, quality: 'measured' }} format={ma} mono />);
    expect(container.textContent).toBe('0 mA');
    expect(container.querySelector('.text-success')).not.toBeNull();
  });

  it('offers the explanation only in the tooltip of an unavailable value', async () => {
    const hover = async (quality: 'unavailable' | 'estimated') => {
      render(<QualityMark quality={quality} source="budget_model" note="budget_heuristic_assumptions" />);
      const mark = container.querySelector<HTMLElement>('[role="img"]')!;
      await act(async () => mark.focus());
      return document.querySelector('[role="tooltip"]')!.textContent ?? '';
    };
    const estimated = await hover('estimated');
    expect(estimated).toContain('Geschätzt');
    expect(estimated).toContain('Kalvera-Budgetmodell');
    expect(estimated).toContain('Rechnerische Abschätzung');
    expect(estimated).not.toContain('Warum ist das nicht verfügbar?');
    act(() => root.unmount());
    document.body.innerHTML = '';
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    expect(await hover('unavailable')).toContain('Warum ist das nicht verfügbar?');
  });

  it('colours device states by their tokens', () => {
    setLanguage('en');
    render(
      <>
        <DeviceStateDot state="connected" />
        <DeviceStateDot state="warning" />
        <DeviceStateDot state="error" withLabel />
        <DeviceStateDot state="disconnected" />
      </>,
    );
    const dots = [...container.querySelectorAll('[role="img"]')];
    expect(dots.map((d) => d.getAttribute('aria-label'))).toEqual(['Connected', 'Warning', 'Error', 'Disconnected']);
    expect(dots.map((d) => d.className.match(/bg-[\w-]+/)![0])).toEqual([
      'bg-dev-connected',
      'bg-dev-warning',
      'bg-error',
      'bg-dev-disconnected',
    ]);
    expect(container.textContent).toBe('Error');
  });
});

describe('error boundary', () => {
  function Boom({ fail }: { fail: boolean }) {
    if (fail) throw new Error('kaputt');
    return <p>fine</p>;
  }

  it('contains a failing view and recovers with a new reset key', () => {
    const original = console.error;
    console.error = () => {};
    try {
      render(
        <ViewErrorBoundary title="Ansicht kaputt" resetKey="a">
          <Boom fail />
        </ViewErrorBoundary>,
      );
      expect(container.querySelector('[role="alert"]')?.textContent).toContain('Ansicht kaputt');
      expect(container.textContent).toContain('kaputt');
      expect(container.textContent).toContain('Ansicht neu laden');
      render(
        <ViewErrorBoundary title="Ansicht kaputt" resetKey="b">
          <Boom fail={false} />
        </ViewErrorBoundary>,
      );
      expect(container.textContent).toBe('fine');
    } finally {
      console.error = original;
    }
  });
});

describe('modal dialogs', () => {
  function Harness() {
    const [open, setOpen] = useState(false);
    const ref = useDialogFocus<HTMLDivElement>(open, () => setOpen(false));
    return (
      <>
        <button id="opener" onClick={() => setOpen(true)}>
          open
        </button>
        {open && (
          <div ref={ref} role="dialog">
            <button id="first">first</button>
            <button id="disabled" disabled>
              x
            </button>
            <button id="last">last</button>
          </div>
        )}
      </>
    );
  }

  const key = (key: string, shiftKey = false) =>
    act(() => {
      (document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }),
      );
    });

  it('moves focus in, cycles Tab inside, keeps Escape from the page and gives focus back', () => {
    let outside = 0;
    // the global shortcuts listen on the window in the bubbling phase
    const globalKeys = (e: KeyboardEvent) => {
      if (e.key === 'Escape') outside += 1;
    };
    window.addEventListener('keydown', globalKeys);
    render(<Harness />);
    const opener = document.getElementById('opener')!;
    opener.focus();
    act(() => opener.click());
    expect(document.activeElement?.id).toBe('first');
    act(() => document.getElementById('last')!.focus());
    key('Tab');
    expect(document.activeElement?.id).toBe('first');
    key('Tab', true);
    expect(document.activeElement?.id).toBe('last');
    key('Escape');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(outside).toBe(0);
    expect(document.activeElement?.id).toBe('opener');
    key('Escape');
    expect(outside).toBe(1);
    window.removeEventListener('keydown', globalKeys);
  });
});

describe('the modal dialog frame', () => {
  function Frame(props: Pick<ModalDialogProps, 'dismissOn' | 'portal'>) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button id="opener" onClick={() => setOpen(true)}>
          open
        </button>
        <ModalDialog {...props} open={open} onClose={() => setOpen(false)} className="panel" aria-label="Frame" data-frame="">
          <button id="inside">inside</button>
        </ModalDialog>
      </>
    );
  }

  const press = (target: Element, type: 'mousedown' | 'click') =>
    act(() => {
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
    });
  const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
  const open = () => {
    const opener = document.getElementById('opener')!;
    opener.focus();
    act(() => opener.click());
  };

  it.each([
    // dismissOn, press on the backdrop, closes
    [undefined, 'mousedown', false],
    [undefined, 'click', false],
    ['mousedown', 'mousedown', true],
    ['mousedown', 'click', false],
    ['click', 'click', true],
    ['click', 'mousedown', false],
  ] as const)('dismissOn %s: a %s on the backdrop closes: %s; inside the panel never', (dismissOn, type, closes) => {
    render(<Frame dismissOn={dismissOn} />);
    open();
    press(document.getElementById('inside')!, type);
    expect(dialog()).not.toBeNull();
    press(dialog()!.parentElement!, type);
    expect(dialog() === null).toBe(closes);
  });

  it.each([false, true])(
    'portal %s: modal panel with its attributes, focus inside, Escape closes and gives focus back',
    (portal) => {
      render(<Frame portal={portal} />);
      expect(dialog()).toBeNull();
      open();
      const panel = dialog()!;
      expect(panel.getAttribute('aria-modal')).toBe('true');
      expect(panel.getAttribute('aria-label')).toBe('Frame');
      expect(panel.hasAttribute('data-frame')).toBe(true);
      expect(panel.className).toBe('panel');
      expect(container.contains(panel)).toBe(!portal);
      expect(document.activeElement?.id).toBe('inside');
      act(() => {
        document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      });
      expect(dialog()).toBeNull();
      expect(document.activeElement?.id).toBe('opener');
    },
  );
});
