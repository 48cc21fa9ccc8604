// @vitest-environment happy-dom
import { act, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ViewId } from '../shell/viewIds';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let mounts: Record<string, number>;

beforeEach(() => {
  // each test starts with a page that has not fetched the animation library yet
  vi.resetModules();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  mounts = {};
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function Page({ name }: { name: string }) {
  useEffect(() => {
    mounts[name] = (mounts[name] ?? 0) + 1;
  }, [name]);
  return <p data-page={name}>{name}</p>;
}

async function frame() {
  const module = await import('./ViewFrame');
  const show = (view: ViewId) =>
    act(() =>
      root.render(
        <module.ViewFrame view={view}>
          <Page name={view} />
        </module.ViewFrame>,
      ),
    );
  return { show, load: () => act(async () => void (await module.loadViewTransition())) };
}

const shown = () => [...container.querySelectorAll('[data-page]')].map((p) => p.getAttribute('data-page'));
const opacity = (view: string) => container.querySelector<HTMLElement>(`[data-page="${view}"]`)!.parentElement!.style.opacity;

/**
 * Waits until `view` alone is on screen, faded in. The animation's own updates come from its
 * frames, outside of any act() scope: meanwhile React is told it is not under test.
 */
async function settled(view: string) {
  const env = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  env.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    await vi.waitFor(
      () => {
        expect(shown()).toEqual([view]);
        expect(['', '1']).toContain(opacity(view));
      },
      { timeout: 5000, interval: 20 },
    );
  } finally {
    env.IS_REACT_ACT_ENVIRONMENT = true;
  }
}

describe('the frame of the active view', () => {
  it('changes views at once while the animation library is not there', async () => {
    const { show } = await frame();
    show('overview');
    show('devices');
    expect(shown()).toEqual(['devices']);
    show('history');
    expect(shown()).toEqual(['history']);
    expect(mounts).toEqual({ overview: 1, devices: 1, history: 1 });
  });

  it('keeps the view on screen when the library arrives, and animates from the next change on', async () => {
    const { show, load } = await frame();
    show('overview');
    await load();
    show('overview');
    expect(shown()).toEqual(['overview']);
    expect(mounts.overview).toBe(1);

    // the first animated change: the new view fades in
    show('devices');
    expect(shown()).toEqual(['devices']);
    expect(opacity('devices')).toBe('0');
    await settled('devices');

    // later changes: the old view fades out before the new one is drawn
    show('history');
    expect(shown()).toEqual(['devices']);
    await settled('history');
    expect(mounts).toEqual({ overview: 1, devices: 1, history: 1 });
  });

  it('animates from the start when the library came before the frame', async () => {
    const { show, load } = await frame();
    await load();
    show('overview');
    expect(shown()).toEqual(['overview']);
    // the first view is drawn without an entry animation
    expect(['', '1']).toContain(opacity('overview'));
    show('devices');
    await settled('devices');
  });
});
