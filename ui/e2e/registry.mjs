// @ts-check
// Builds fixture registry documents (libs/macos/FIXTURES.md) for the real program:
// the end-to-end tests start `kalvera --serve` on such a document and re-write it
// to plug or unplug a device while the program runs.
//
//   const doc = registry([ device({ product: 'Stick' }), hub({}, [device(), null]) ]);
//
// `registry` takes the root ports of one controller (or `{ controllers: [[…], […]] }`);
// a port holds a device, a hub or null (free). Location ids follow the platform's
// scheme: the controller in the top byte, then one nibble per tier. Every entry has a
// service path, so two versions of a document can be compared entry by entry.

/**
 * One entry of a registry document, as libs/macos/FIXTURES.md describes it.
 * @typedef {{ class: string, name: string, path: string, props?: Record<string, unknown>, usb?: object, children?: RegistryEntry[] }} RegistryEntry
 */

const hex = (bytes) => bytes.map((b) => (b & 0xff).toString(16).padStart(2, '0')).join('');
const le16 = (v) => [v & 0xff, (v >> 8) & 0xff];

const SPEED_CODES = { low: 2, full: 1, high: 3, super: 4, superPlus: 5, superPlus2x2: 6 };
const LINK_RATES = {
    low: 1_500_000,
    full: 12_000_000,
    high: 480_000_000,
    super: 5_000_000_000,
    superPlus: 10_000_000_000,
    superPlus2x2: 20_000_000_000,
};

let serial = 0;

/**
 * A device. Options: vendor, product, serial (texts or null), vid, pid, bcdUsb,
 * bcdDevice, deviceClass (class, subclass, protocol), interfaceClass (class,
 * subclass, protocol), speed ('low' | 'full' | 'high' | 'super' | 'superPlus' |
 * 'superPlus2x2'), maxPowerMa, selfPowered, configPadding (bytes of vendor
 * descriptors appended to the configuration, for large configurations), bos (hex),
 * problem: 'overCurrent' for an over-current port.
 */
export function device(options = {}) {
    serial += 1;
    return {
        kind: 'device',
        vendor: 'Maker',
        product: `Product ${serial}`,
        serial: `SN${String(serial).padStart(8, '0')}`,
        vid: 0x046d,
        pid: 0xc000 + (serial % 0x0fff),
        bcdUsb: 0x0200,
        bcdDevice: 0x0100,
        deviceClass: [0, 0, 0],
        interfaceClass: [8, 6, 80],
        speed: 'high',
        maxPowerMa: 100,
        selfPowered: false,
        configPadding: 0,
        bos: null,
        ...options,
    };
}

/** A hub device with its downstream ports (devices, hubs or null). */
export function hub(options = {}, ports = []) {
    const usb3 = ['super', 'superPlus', 'superPlus2x2'].includes(options.speed);
    return {
        ...device({
            vendor: 'Hub Maker',
            product: usb3 ? 'USB3.0 Hub' : 'USB2.0 Hub',
            serial: null,
            vid: 0x2109,
            pid: usb3 ? 0x0817 : 0x2817,
            bcdUsb: usb3 ? 0x0320 : 0x0210,
            deviceClass: [9, 0, usb3 ? 3 : 2],
            interfaceClass: [9, 0, 0],
            speed: 'high',
            maxPowerMa: 0,
            selfPowered: true,
            ...options,
        }),
        kind: 'hub',
        ports,
    };
}

function stringDescriptor(text) {
    const units = [];
    for (let i = 0; i < text.length; i++) units.push(text.charCodeAt(i));
    const body = units.slice(0, 126).flatMap((u) => le16(u));
    return hex([body.length + 2, 3, ...body]);
}

function configuration(d) {
    const superSpeed = SPEED_CODES[d.speed] >= 4;
    const unit = superSpeed ? 8 : 2;
    const maxPower = Math.min(255, Math.ceil(d.maxPowerMa / unit));
    const iface = [9, 4, 0, 0, 1, ...d.interfaceClass, 0];
    const endpoint = [7, 5, 0x81, d.kind === 'hub' ? 3 : 2, ...le16(superSpeed ? 1024 : 512), d.kind === 'hub' ? 12 : 0];
    const padding = [];
    let left = d.configPadding;
    while (left >= 3) {
        const len = Math.min(255, left);
        padding.push(len, 0xff, ...new Array(len - 2).fill(0x5a));
        left -= len;
    }
    const total = 9 + iface.length + endpoint.length + padding.length;
    const attributes = 0x80 | (d.selfPowered ? 0x40 : 0);
    return hex([9, 2, ...le16(total), 1, 1, 0, attributes, maxPower, ...iface, ...endpoint, ...padding]);
}

function deviceDescriptor(d) {
    const [cls, sub, proto] = d.deviceClass;
    const mps = SPEED_CODES[d.speed] >= 4 ? 9 : 64;
    return hex([
        18,
        1,
        ...le16(d.bcdUsb),
        cls,
        sub,
        proto,
        mps,
        ...le16(d.vid),
        ...le16(d.pid),
        ...le16(d.bcdDevice),
        d.vendor === null ? 0 : 1,
        d.product === null ? 0 : 2,
        d.serial === null ? 0 : 3,
        1,
    ]);
}

function deviceEntry(d, loc, path, address) {
    const name = d.product ?? 'USB Device';
    const entryPath = `${path}/${name.replace(/[/@]/g, '_')}@${loc.toString(16)}`;
    const props = {
        locationID: loc,
        idVendor: d.vid,
        idProduct: d.pid,
        bcdUSB: d.bcdUsb,
        bcdDevice: d.bcdDevice,
        bDeviceClass: d.deviceClass[0],
        bDeviceSubClass: d.deviceClass[1],
        bDeviceProtocol: d.deviceClass[2],
        bMaxPacketSize0: SPEED_CODES[d.speed] >= 4 ? 9 : 64,
        iManufacturer: d.vendor === null ? 0 : 1,
        iProduct: d.product === null ? 0 : 2,
        iSerialNumber: d.serial === null ? 0 : 3,
        bNumConfigurations: 1,
        kUSBAddress: address,
        kUSBCurrentConfiguration: 1,
        USBSpeed: SPEED_CODES[d.speed],
        UsbLinkSpeed: LINK_RATES[d.speed],
        sessionID: 100000 + address,
        'Built-In': false,
    };
    if (d.vendor !== null) props.kUSBVendorString = d.vendor;
    if (d.product !== null) props.kUSBProductString = d.product;
    if (d.serial !== null) props.kUSBSerialNumberString = d.serial;
    const strings = { '0:0': '04030904' };
    if (d.vendor !== null) strings['1:0x0409'] = stringDescriptor(d.vendor);
    if (d.product !== null) strings['2:0x0409'] = stringDescriptor(d.product);
    if (d.serial !== null) strings['3:0x0409'] = stringDescriptor(d.serial);
    const usb = { device: deviceDescriptor(d), configurations: [configuration(d)], strings };
    if (d.bos) usb.bos = d.bos;
    /** @type {RegistryEntry[]} */
    const children = [
        {
            class: 'IOUSBHostInterface',
            name: 'IOUSBHostInterface',
            path: `${entryPath}/IOUSBHostInterface@0`,
            props: {
                bInterfaceClass: d.interfaceClass[0],
                bInterfaceSubClass: d.interfaceClass[1],
                bInterfaceProtocol: d.interfaceClass[2],
                bInterfaceNumber: 0,
                locationID: loc,
            },
        },
    ];
    return { entry: { class: 'IOUSBHostDevice', name, path: entryPath, props, usb, children }, entryPath };
}

function portEntries(ports, parentLoc, shift, path, hubPorts, counter) {
    return ports.map((d, index) => {
        const number = index + 1;
        const loc = parentLoc | (number << shift);
        const superSpeed = d !== null && SPEED_CODES[d.speed] >= 4;
        const cls = hubPorts
            ? superSpeed
                ? 'AppleUSB30HubPort'
                : 'AppleUSB20HubPort'
            : superSpeed
              ? 'AppleUSB30XHCIPort'
              : 'AppleUSB20XHCIPort';
        const portPath = `${path}/Port${number}@${loc.toString(16)}`;
        const port = {
            class: cls,
            name: `Port${number}`,
            path: portPath,
            props: {
                port: { data: hex([number, 0, 0, 0]) },
                locationID: loc,
                'port-status': d?.problem === 'overCurrent' ? 0x4000 | 3 : 3,
                UsbCPortNumber: number,
                kUSBWakePortCurrentLimit: superSpeed ? 900 : 500,
                kUSBSleepPortCurrentLimit: superSpeed ? 900 : 500,
            },
            children: [],
        };
        if (d !== null) {
            counter.address += 1;
            const { entry, entryPath } = deviceEntry(d, loc, portPath, counter.address);
            if (d.kind === 'hub') {
                const hubClass = SPEED_CODES[d.speed] >= 4 ? 'AppleUSB30Hub' : 'AppleUSB20Hub';
                const hubPath = `${entryPath}/${hubClass}@${loc.toString(16)}`;
                entry.children.push({
                    class: hubClass,
                    name: hubClass,
                    path: hubPath,
                    props: { kUSBHubPowerSupplyType: 2 },
                    children: portEntries(d.ports, loc, shift - 4, hubPath, true, counter),
                });
            }
            port.children.push(entry);
        }
        return port;
    });
}

/** The registry document of a bus: root ports of one controller, or { controllers: [ports, …] }. */
export function registry(bus, name = 'e2e') {
    const controllers = Array.isArray(bus) ? [bus] : bus.controllers;
    const counter = { address: 0 };
    const children = controllers.map((ports, c) => {
        const loc = (0x14 + c) << 24;
        const path = `IOService:/XHC${c}@${(0x14 + c).toString(16)}`;
        return {
            class: 'AppleUSBXHCIPCI',
            name: `XHC${c}`,
            path,
            props: { locationID: loc >>> 0, UsbHostControllerProtocolRevision: '3.10' },
            children: portEntries(ports, loc >>> 0, 20, path, false, counter),
        };
    });
    return { _note: `generated for the end-to-end tests: ${name}`, root: { name: 'root', path: 'IOService:/', children } };
}

/**
 * A large bus for benchmarks: exactly `devices` devices (hubs counted) behind root hubs
 * with up to three tiers of hubs. The root hubs go to two controllers, 15 root ports each
 * (a port number is one nibble of the location id); beyond 30 root hubs, further
 * controllers of 15 root ports are added.
 */
export function largeBus(devices, { tiers = 3, portsPerHub = 7, strings = (_n) => ({}) } = {}) {
    let made = 0;
    const take = () => {
        made += 1;
        return made;
    };
    const fill = (tier) => {
        const ports = [];
        for (let p = 0; p < portsPerHub && made < devices; p++) {
            if (tier < tiers && p === 0 && made + 2 < devices) {
                const n = take();
                ports.push(hub({ product: `Hub ${n}`, speed: 'super', ...strings(n) }, fill(tier + 1)));
            } else {
                const n = take();
                ports.push(device({ product: `Device ${n}`, vendor: `Maker ${n % 17}`, pid: 0x1000 + n, ...strings(n) }));
            }
        }
        return ports;
    };
    /** @type {object[][]} */
    const controllers = [[], []];
    for (let r = 0; made < devices; r++) {
        const c = r < 30 ? r % 2 : 2 + Math.floor((r - 30) / 15);
        while (controllers.length <= c) controllers.push([]);
        const n = take();
        controllers[c].push(hub({ product: `Hub ${n}`, speed: 'super', ...strings(n) }, fill(2)));
    }
    return registry({ controllers: controllers.filter((c) => c.length > 0) }, `${devices} devices`);
}

/** Device kinds of a bus like a real machine's: interface class, speed and power. */
const MACHINE_KINDS = [
    { product: 'Portable SSD', interfaceClass: [8, 6, 80], speed: 'superPlus', maxPowerMa: 896 },
    { product: 'Mouse', interfaceClass: [3, 1, 2], speed: 'full', maxPowerMa: 100 },
    { product: 'Keyboard', interfaceClass: [3, 1, 1], speed: 'low', maxPowerMa: 100 },
    { product: 'Audio Interface', interfaceClass: [1, 1, 0], speed: 'high', maxPowerMa: 500 },
    { product: 'Webcam', interfaceClass: [14, 1, 0], speed: 'high', maxPowerMa: 500 },
    { product: 'Flash Drive', interfaceClass: [8, 6, 80], speed: 'super', maxPowerMa: 200 },
    { product: 'Serial Adapter', interfaceClass: [0xff, 0, 0], speed: 'full', maxPowerMa: 90 },
];

/**
 * A bus shaped like a real machine's: `controllers` controllers with 15 root ports each and
 * `hubs` hubs of `portsPerHub` ports, `devices` devices in all (hubs counted). The first bus
 * is the largest and the last the smallest (hubs shared 3 : 2 : 1 over three controllers).
 * On each bus half of its hubs (rounded up) sit in root ports and each of the others in the
 * first port of one of those; the devices fill the hubs' free ports, then free root ports,
 * bus by bus. `devices` must fit the ports: hubs + ports of all hubs and root ports − hubs.
 */
export function machineBus(devices = 500, { controllers = 3, hubs = 31, portsPerHub = 15, strings = (_n) => ({}) } = {}) {
    const rootPorts = 15;
    const free = controllers * rootPorts + hubs * portsPerHub - hubs;
    if (devices < hubs || devices - hubs > free) throw new Error(`machineBus: ${devices} devices do not fit ${hubs} hubs`);
    // hubs per bus, in the shares controllers : controllers − 1 : … : 1
    const weight = (c) => controllers - c;
    const total = (controllers * (controllers + 1)) / 2;
    const perBus = Array.from({ length: controllers }, (_, c) => Math.floor((hubs * weight(c)) / total));
    for (let c = 0; perBus.reduce((a, b) => a + b, 0) < hubs; c = (c + 1) % controllers) perBus[c] += 1;
    let made = 0;
    let left = devices - hubs;
    const next = () => {
        made += 1;
        return made;
    };
    const aDevice = () => {
        const n = next();
        const kind = MACHINE_KINDS[n % MACHINE_KINDS.length];
        return device({ ...kind, product: `${kind.product} ${n}`, vendor: `Maker ${n % 17}`, pid: 0x1000 + n, ...strings(n) });
    };
    const aHub = () => {
        const n = next();
        return hub({ product: `Hub ${n}`, speed: 'super', ...strings(n) }, new Array(portsPerHub).fill(null));
    };
    const buses = perBus.map((count) => {
        /** @type {any[]} */
        const roots = new Array(rootPorts).fill(null);
        const top = Math.ceil(count / 2);
        const all = [];
        for (let h = 0; h < top; h++) all.push((roots[h] = aHub()));
        for (let h = 0; h < count - top; h++) {
            const below = aHub();
            all[h].ports[0] = below;
            all.push(below);
        }
        return { roots, hubs: all };
    });
    for (const bus of buses)
        for (const h of bus.hubs)
            for (let p = 0; p < portsPerHub && left > 0; p++)
                if (h.ports[p] === null) {
                    h.ports[p] = aDevice();
                    left -= 1;
                }
    for (const bus of buses)
        for (let p = 0; p < rootPorts && left > 0; p++)
            if (bus.roots[p] === null) {
                bus.roots[p] = aDevice();
                left -= 1;
            }
    return registry(
        { controllers: buses.map((b) => b.roots) },
        `${devices} devices, ${hubs} hubs of ${portsPerHub} ports, ${controllers} controllers`,
    );
}

/** Text that a page must show as text: markup, quotes, an ampersand and bidi marks. */
export const HOSTILE_TEXT = '<b>x</b>&"\'\u202Eevil\u202C\u200F';

/** The default bus of the end-to-end suite: a keyboard, a hub with a stick and a hostile device, a free port. */
export function defaultBus() {
    return registry(defaultPorts(), 'default');
}

/** The default bus with a card reader in its free root port. */
export function busWithReader() {
    const ports = defaultPorts();
    ports[2] = device({ vendor: 'Generic', product: 'Card Reader', serial: '000000001206', vid: 0x0bda, pid: 0x0158 });
    return registry(ports, 'default with a card reader');
}

function defaultPorts() {
    return [
        device({
            vendor: 'Logitech',
            product: 'USB Keyboard',
            serial: null,
            vid: 0x046d,
            pid: 0xc31c,
            interfaceClass: [3, 1, 1],
            speed: 'low',
            bcdUsb: 0x0110,
        }),
        hub({ speed: 'high' }, [
            device({ vendor: 'SanDisk', product: 'Ultra Fit', serial: '4C530001230101104512', vid: 0x0781, pid: 0x5583 }),
            device({
                vendor: HOSTILE_TEXT,
                product: HOSTILE_TEXT,
                serial: 'HOSTILE01',
                vid: 0x1234,
                pid: 0x5678,
                interfaceClass: [0xff, 0, 0],
            }),
            null,
        ]),
        null,
    ];
}
