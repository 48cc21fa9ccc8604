// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend } from '../../../../tests/helpers';
import { setLanguage } from '../../../shell/i18n';
import { BenchmarkPanel } from './BenchmarkPanel';
import { resetBenchmarkStoreForTests } from './benchmarkStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  setLanguage('en');
  resetBenchmarkStoreForTests();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const stick = {
  volume: '/media/u/STICK',
  label: 'STICK',
  freeBytes: 3_000_000_000,
  totalBytes: 16_000_000_000,
  readOnly: false,
  deviceName: 'Ultra Fit',
  eligible: true,
  reason: null,
};
const run = {
  volume: '/media/u/STICK',
  label: 'STICK',
  startedAtMs: 0,
  durationMs: 30_000,
  linkBitsPerS: null,
  wrote: false,
  measurements: [
    { pattern: 'sequential', direction: 'read', blockSize: 'large', bytes: 40_000_000, durationMs: 1000, blocks: 40 },
    { pattern: 'random', direction: 'read', blockSize: 'small', bytes: 999_999, durationMs: 1000, blocks: 244 },
  ],
};

describe('benchmark panel', () => {
  it('polls while a run is measuring, shows its progress and stops with the result', async () => {
    vi.useFakeTimers();
    const states = [
      { running: true, preparing: false, volume: stick.volume, done: 1, total: 6, lastRun: null, error: null },
      { running: false, volume: stick.volume, done: 6, total: 6, lastRun: run, error: null },
    ];
    let polls = 0;
    const backend = scriptedBackend({
      benchmark_volumes: () => [stick],
      benchmark_state: () => (polls === 0 ? { ...states[0], preparing: true, done: 0 } : states[Math.min(polls, 2) - 1]),
    });
    await act(async () => root.render(<BenchmarkPanel />));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(container.textContent).toContain('Writing test file (268 MB) …');
    expect(container.textContent).toContain('3.0 GB free of 16.0 GB');
    polls = 1;
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(container.textContent).toContain('Measurement point 2 of 6');
    expect(container.querySelector('[role="progressbar"] div')?.getAttribute('style')).toContain('17%');
    polls = 2;
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(container.querySelector('[role="progressbar"]')).toBeNull();
    expect(container.textContent).toContain('Read up to 40.0 MB/s');
    const shares = Array.from(container.querySelectorAll('tbody td:nth-child(5)'));
    expect(shares.map((c) => c.textContent)).toEqual(['—', '—']);
    expect(shares[0].getAttribute('title')).toBe('Without a known link speed there is no reference value.');
    expect(container.textContent).toContain('1000 kB/s');
    const asked = () => backend.calls.filter((c) => c.cmd === 'benchmark_state').length;
    const before = asked();
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(asked()).toBe(before);
  });
});
