import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';
import { setTransport, type Transport } from '../src/ipc/ipc';
import type { AppConfig, BusSnapshot, UsbDevice, UsbHub } from '../src/shell/wire.gen';

export type Handler = (args: Record<string, unknown>) => unknown;

/** Installs a scripted backend: answers by command, records calls, pushes to channels by command. */
export function scriptedBackend(handlers: Record<string, Handler>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const byCommand = new Map<string, (m: unknown) => void>();
  const delivers = new Map<number, (m: unknown) => void>();
  let next = 1;
  const transport: Transport = {
    kind: 'custom',
    async invoke(cmd, args) {
      const plain = JSON.parse(JSON.stringify(args ?? {}));
      calls.push({ cmd, args: plain });
      const ch = typeof plain.channel === 'string' ? Number(plain.channel.split(':')[1]) : null;
      if (ch !== null) byCommand.set(cmd, delivers.get(ch)!);
      const h = handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return await h(plain);
    },
    async openChannel(deliver) {
      const id = next++;
      delivers.set(id, deliver);
      return { id, close: () => delivers.delete(id) };
    },
  };
  setTransport(transport);
  return { calls, push: (cmd: string, m: unknown) => byCommand.get(cmd)?.(m) };
}

let idCounter = 0;

const DEFAULT_CONFIG: AppConfig = {
  config_version: 1,
  general: { theme: 'dark', language: 'system', start_minimized: false, confirm_critical_actions: true },
  ui: { telemetry_fps: 15 },
  monitoring: { event_debounce_ms: 300, ioctl_timeout_ms: 2000 },
  autostart: { enabled: false, start_in_tray: true },
  tray: { enabled: false, close_to_tray: true, show_event_toasts: true },
  retention: {
    traffic_samples_days: 7,
    traffic_rollup_1m_days: 90,
    traffic_rollup_1h_days: 365,
    power_samples_days: 7,
    power_rollup_1m_days: 90,
    power_rollup_1h_days: 365,
    connection_events_days: 90,
    event_log_days: 90,
    resolved_findings_days: 180,
  },
  traffic: {
    tier_a_enabled: true,
    tier_b_opt_in: false,
    tier_c_opt_in: false,
    tier_c_usbpcap_path: '',
    etw_session_name: 'Kalvera-Traffic',
    proxy_poll_interval_s: 1,
    background_capture: false,
    persist_samples: true,
  },
  capture: { ring_buffer_mb: 64, max_file_mb: 1024 },
  power: { poll_interval_s: 10, alerts_enabled: true },
  export: { csv_delimiter: 'auto' },
  telemetry: { enabled: false },
  profiles: { active: 'default', list: [{ name: 'default', traffic_tier: 'a', power_polling: true, notifications: true }] },
  database: { path_override: '', integrity_check_interval_days: 7, max_db_size_mb: 200 },
  privacy: { mask_serials: false },
  logging: { level: 'info', max_log_files: 7 },
  update: { check_on_start: true },
  backend: { read_msos_descriptor: false },
};

/** The configuration with the program's defaults, the given sections changed key by key. */
export function appConfig(change: { [S in keyof AppConfig]?: Partial<AppConfig[S]> } = {}): AppConfig {
  const config = structuredClone(DEFAULT_CONFIG);
  for (const [key, value] of Object.entries(change)) {
    const section: unknown = Reflect.get(config, key);
    const merged = section !== null && typeof section === 'object' ? Object.assign({}, section, value) : value;
    Reflect.set(config, key, merged);
  }
  return config;
}

const unknownFact = { value: null, quality: 'unavailable', source: 'io_registry_usb', note: null } as const;

/** A high-speed device with every key the program writes, with the given changes. */
export function device(over: Partial<UsbDevice> = {}): UsbDevice {
  idCounter += 1;
  const vid = over.vid ?? 0x05ac;
  const pid = over.pid ?? 0x12a8;
  return {
    stableId: `dev-${idCounter}`,
    identityConfidence: 'serial',
    instanceId: null,
    containerId: null,
    vid,
    pid,
    bcdUsb: 0x0200,
    bcdDevice: 0x0100,
    classTriple: [0, 0, 0],
    category: 'other',
    isComposite: false,
    manufacturer: null,
    product: null,
    serialNumber: null,
    vendorName: null,
    productName: null,
    speed: 'highSpeed',
    capableSpeed: 'highSpeed',
    usb4Tunneled: false,
    isHub: false,
    deviceAddress: 1,
    currentConfigurationValue: 1,
    problemCode: null,
    descriptor: {
      bcdUsb: 0x0200,
      bDeviceClass: 0,
      bDeviceSubClass: 0,
      bDeviceProtocol: 0,
      bMaxPacketSize0: 64,
      idVendor: vid,
      idProduct: pid,
      bcdDevice: 0x0100,
      iManufacturer: 0,
      iProduct: 0,
      iSerialNumber: 0,
      bNumConfigurations: 1,
      raw: [],
    },
    configurations: [],
    bos: null,
    power: {
      declaredMaxMa: unknownFact,
      isBusPowered: unknownFact,
      isSelfPowered: unknownFact,
      dState: unknownFact,
      pdCapability: null,
      systemChargeRateMw: unknownFact,
    },
    childHub: null,
    ...over,
  };
}

export function hub(
  instanceId: string,
  ports: Array<[number, UsbDevice | null]>,
  controllerId = 'c1',
  chain: number[] = [],
): UsbHub {
  return {
    instanceId,
    kind: 'usb2',
    highestPortNumber: ports.length,
    isBusPowered: unknownFact,
    isMultiTt: null,
    perPortBudgetMa: unknownFact,
    ports: ports.map(([number, dev]) => ({
      number,
      portKey: { controllerId, portChain: [...chain, number] },
      isTypeC: false,
      isUserConnectable: null,
      companion: null,
      status: dev ? 'deviceConnected' : 'noDeviceConnected',
      device: dev,
    })),
  };
}

export function snapshot(seq: number, hubs: UsbHub[] = [hub('root', [])]): BusSnapshot {
  return {
    seq,
    takenAtMs: 1000 * seq,
    controllers: hubs.map((h, i) => ({
      controllerId: `c${i + 1}`,
      name: `Controller ${i + 1}`,
      service: 'XHCI',
      isXhci: true,
      pciVendorId: null,
      pciDeviceId: null,
      pciRevision: null,
      rootHub: h,
    })),
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

/** A promise with its settling functions, for answers a test lets go of when it chooses. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A stand-in for the browser's size observer, stubbed globally: `report(width)` hands a width to
 * every observer still observing, as the browser's layout would after a frame.
 */
export function fakeResizeObserver() {
  type Report = (entries: Array<{ contentRect: { width: number } }>) => void;
  const observing = new Set<Report>();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private readonly callback: Report) {}
      observe() {
        observing.add(this.callback);
      }
      unobserve() {
        observing.delete(this.callback);
      }
      disconnect() {
        observing.delete(this.callback);
      }
    },
  );
  return { report: (width: number) => [...observing].forEach((callback) => callback([{ contentRect: { width } }])) };
}

/**
 * A React root in a container of its own for each test of the file, unmounted and taken out
 * after it. Call once at the file's top level; read `container` and `root` inside the tests.
 */
export function reactRoot() {
  const mounted = {} as { container: HTMLDivElement; root: Root };
  beforeEach(() => {
    mounted.container = document.createElement('div');
    document.body.appendChild(mounted.container);
    mounted.root = createRoot(mounted.container);
  });
  afterEach(() => {
    act(() => mounted.root.unmount());
    mounted.container.remove();
  });
  return mounted;
}
