// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appConfig, scriptedBackend, flush } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { useConfigStore } from '../../stores/configStore';
import { CaptureTiersPanel } from './CaptureTiersPanel';
import { CurrentThroughputTile, TopTalkersCard, TrafficDevicesTable } from './TrafficCards';
import { TrafficHistoryPanel } from './TrafficHistoryPanel';
import { TrafficView } from './TrafficView';
import { resetTrafficStoreForTests, useTrafficStore } from './trafficStore';
import { themeColor } from '../../widgets/chartTheme';
import type { TrafficHistoryPoint, TrafficMetrics, TrafficRow } from '../../shell/wire.gen';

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
  useConfigStore.setState({ config: null });
});

const render = (node: React.ReactNode) => act(() => root.render(node));
const HOSTILE = '<b>x</b>&"\'\u202Eevil\u200F';

const metric = (over: Partial<TrafficMetrics> = {}): TrafficMetrics => ({
  deviceId: 'd',
  windowStartMs: 0,
  rxBytes: 1500,
  txBytes: 20,
  utilizationPct: { value: 80, quality: 'derived', source: 'computed', note: null },
  quality: 'measured',
  source: 'io_block_storage_statistics',
  activity: 'active',
  tier: 'proxy',
  nominal: false,
  ...over,
});

const row = (over: Partial<TrafficRow> = {}): TrafficRow => ({
  deviceId: 'd',
  latest: null,
  sessionRxBytes: 0,
  sessionTxBytes: 0,
  proxy: 'storage',
  explanation: 'Keine Zähler für diese Klasse.',
  ...over,
});

describe('devices table', () => {
  it('shows names as text, rates of the newest metric and muted dashes where nothing is known', () => {
    const rows = [
      row({ deviceId: 'disk', sessionRxBytes: 1000, sessionTxBytes: 500 }),
      row({
        deviceId: 'kbd',
        proxy: 'activityOnly',
        latest: metric({
          quality: 'unavailable',
          activity: 'idle',
          source: 'computed',
          utilizationPct: { value: null, quality: 'unavailable', source: 'computed', note: null },
        }),
      }),
    ];
    render(
      <TrafficDevicesTable
        rows={rows}
        latest={{ disk: metric({ deviceId: 'disk' }) }}
        nameOf={(id) => (id === 'disk' ? HOSTILE : id)}
      />,
    );
    const cells = (id: string) =>
      [...container.querySelectorAll(`[data-device="${id}"] [role="cell"]`)].map((td) => td.textContent);
    expect(container.querySelector('b')).toBeNull();
    expect(cells('disk')).toEqual([HOSTILE, 'Datenträger', '1,5 kB/s', '20 B/s', '80,0 %', '1,5 kB']);
    expect(cells('kbd')).toEqual(['kbd', 'nicht messbar', '—', 'ruhig', '—', '—']);
    expect(container.querySelector('[data-device="disk"] .text-warning')?.textContent).toBe('80,0 %');
  });

  it('says so when no device is connected', () => {
    render(<TrafficDevicesTable rows={[]} latest={{}} nameOf={(id) => id} />);
    expect(container.textContent).toContain('Kein Gerät angeschlossen.');
  });
});

describe('top talkers and tile', () => {
  it('lists talkers as buttons with bars relative to the largest', () => {
    setLanguage('en');
    render(
      <TopTalkersCard
        talkers={[
          { deviceId: 'a', bytesPerS: 2000, rxBytesPerS: 1500, txBytesPerS: 500 },
          { deviceId: 'b', bytesPerS: 500, rxBytesPerS: 500, txBytesPerS: 0 },
        ]}
        nameOf={(id) => (id === 'a' ? HOSTILE : id.toUpperCase())}
      />,
    );
    const buttons = [...container.querySelectorAll('button')];
    expect(buttons[0].querySelector('.truncate')!.textContent).toBe(HOSTILE);
    expect(container.querySelector('b')).toBeNull();
    expect(buttons.map((b) => b.title)).toEqual(['Opens the details of this device', 'Opens the details of this device']);
    expect(buttons[1].querySelector('.bg-primary')!.getAttribute('style')).toContain('width: 25%');
    expect(buttons[0].textContent).toContain('2.0 kB/s');
  });

  it('explains the empty tile, whether capture runs or not', () => {
    render(<CurrentThroughputTile series={[]} capturing={false} />);
    expect(container.textContent).toBe(
      'Aktueller DurchsatzKeine Erfassung aktiv. Sie läuft, während die Ansicht Datenverkehr offen ist.',
    );
    render(<CurrentThroughputTile series={[]} capturing />);
    expect(container.textContent).toContain('Erfassung läuft — der erste Messwert kommt im nächsten Sekundentakt.');
  });
});

describe('capture tier panel', () => {
  it('is absent without a capability', () => {
    render(<CaptureTiersPanel capability={null} capturing={false} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('history panel', () => {
  const point = (tsMs: number, over: Partial<TrafficHistoryPoint> = {}): TrafficHistoryPoint => ({
    tsMs,
    rxBytes: 100,
    txBytes: 50,
    maxRxBps: 100,
    maxTxBps: 50,
    peakUpperBound: false,
    sampleCount: 1800,
    quality: 'measured',
    source: 'io_block_storage_statistics',
    ...over,
  });
  const NOW = 10_000_000_000;

  it('asks both commands for the last 24 h, names devices, and sums the range up', async () => {
    const backend = scriptedBackend({
      traffic_history: () => ({
        resolution: 'minute',
        widthMs: 60_000,
        truncated: true,
        points: [point(NOW - 120_000, { peakUpperBound: true, maxRxBps: 900 }), point(NOW - 60_000)],
      }),
      traffic_history_devices: () => [{ deviceId: 'disk', totalBytes: 300 }],
    });
    useConfigStore.setState({ config: appConfig({ traffic: { persist_samples: false } }) });
    render(<TrafficHistoryPanel nameOf={(id) => (id === 'disk' ? HOSTILE : id)} now={() => NOW} />);
    expect(container.textContent).toContain('Lese Verlauf …');
    await act(flush);
    expect(backend.calls).toEqual([
      { cmd: 'traffic_history', args: { deviceId: null, fromMs: NOW - 86_400_000, toMs: NOW } },
      { cmd: 'traffic_history_devices', args: { fromMs: NOW - 86_400_000, toMs: NOW } },
    ]);
    expect(container.textContent).toContain('Die Aufzeichnung ist abgeschaltet');
    expect(container.querySelector('[data-history-summary]')!.textContent).toBe(
      'Auflösung: Minuten · 2 Messpunkte (gekürzt) · 4 % des Zeitraums gemessen',
    );
    expect([...container.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['alle zusammen', HOSTILE]);
    const figures = container.querySelector('[aria-label="Kennzahlen"]')!.textContent;
    expect(figures).toContain('höchstens 900 B/s');
    expect(figures).toContain('Summe300 B');
  });

  it('shows the empty text for a range without points and the error notice for a rejection', async () => {
    let fail = false;
    scriptedBackend({
      traffic_history: () => {
        if (fail) throw 'Ohne Datenbank gibt es keine Historie — diese Sitzung läuft im Notbetrieb.';
        return { resolution: 'raw', widthMs: 1000, truncated: false, points: [] };
      },
      traffic_history_devices: () => [],
    });
    render(<TrafficHistoryPanel nameOf={(id) => id} now={() => NOW} />);
    await act(flush);
    expect(container.textContent).toContain('Für diesen Zeitraum liegen keine Messwerte vor.');
    expect(container.querySelector('[aria-label="Kennzahlen"]')).toBeNull();
    fail = true;
    const hour = [...container.querySelectorAll('button')].find((b) => b.textContent === '1 h')!;
    await act(async () => {
      hour.click();
      await flush();
    });
    expect(container.querySelector('[role="alert"]')!.textContent).toContain('Verlauf nicht lesbar');
    expect(container.textContent).toContain('Notbetrieb');
  });
});

describe('traffic view lifecycle', () => {
  beforeEach(() => resetTrafficStoreForTests());
  afterEach(() => vi.useRealTimers());

  it('loads and subscribes when shown, reloads every 5 s, and gives the channel up when left', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const backend = scriptedBackend({
      get_traffic_overview: () => ({ rows: [], topTalkers: [], capturing: true, capability: null }),
      capture_state: () => ({
        capability: {
          activeTier: 'proxy',
          perfCountersBroken: false,
          tiers: [
            { tier: 'pcap', availability: { available: false, reason: 'platformUnsupported' } },
            { tier: 'etw', availability: { available: false, reason: 'platformUnsupported' } },
            { tier: 'proxy', availability: { available: true, reason: null } },
          ],
        },
      }),
      subscribe_telemetry: () => null,
      unsubscribe_telemetry: () => null,
    });
    render(<TrafficView />);
    await act(flush);
    const count = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd).length;
    expect([count('get_traffic_overview'), count('capture_state'), count('subscribe_telemetry')]).toEqual([1, 1, 1]);
    expect(container.querySelector('[aria-label="Erfassungsstufen"]')!.textContent).toContain('Es läuft die Stufe A');
    expect(container.textContent).toContain('Noch keine abgeschlossene Sekunde.');
    expect(container.textContent).toContain('Kein Gerät angeschlossen.');
    await act(async () => {
      vi.advanceTimersByTime(5000);
      await flush();
    });
    expect(count('get_traffic_overview')).toBe(2);
    // the history mode keeps the channel and the polling
    const history = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Verlauf')!;
    backend.calls.length = 0;
    scriptedBackend({
      get_traffic_overview: () => ({ rows: [], topTalkers: [], capturing: true }),
      capture_state: () => useTrafficStore.getState().capture,
      traffic_history: () => ({ resolution: 'minute', widthMs: 60_000, truncated: false, points: [] }),
      traffic_history_devices: () => [],
      unsubscribe_telemetry: () => null,
    });
    await act(async () => {
      history.click();
      await flush();
    });
    expect(container.querySelector('[data-panel="traffic-history"]')).not.toBeNull();
    expect(useTrafficStore.getState().capturing).toBe(true);
    act(() => root.unmount());
    root = createRoot(container);
    expect(useTrafficStore.getState().capturing).toBe(false);
  });

  it('shows the error notice with the rejection sentence and keeps the tiers panel away without a capability', async () => {
    scriptedBackend({
      get_traffic_overview: () => {
        throw 'Die Verkehrsdaten sind nicht lesbar.';
      },
      capture_state: () => ({ capability: null }),
      subscribe_telemetry: () => null,
      unsubscribe_telemetry: () => null,
    });
    render(<TrafficView />);
    await act(flush);
    const alert = container.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe('Daten zum Datenverkehr nicht lesbarDie Verkehrsdaten sind nicht lesbar.');
    expect(container.querySelector('[aria-label="Erfassungsstufen"]')).toBeNull();
  });
});

describe('theme colours', () => {
  it('reads a token from the root element, with or without the colour prefix, else the fallback', () => {
    document.documentElement.style.setProperty('--color-traffic-rx', ' #123456 ');
    document.documentElement.style.setProperty('--primary', '#abcdef');
    expect(themeColor('traffic-rx', '#000')).toBe('#123456');
    expect(themeColor('primary')).toBe('#abcdef');
    expect(themeColor('missing-token', '#FB7185')).toBe('#FB7185');
    expect(themeColor('missing-token')).toBe('');
    document.documentElement.removeAttribute('style');
  });
});
