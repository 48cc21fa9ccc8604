// @ts-check
// Registry fixture documents for the devices view's end-to-end tests and benchmark:
// xHCI controllers whose root ports carry USB 2 hubs, and devices on the hub ports,
// each device with the descriptor answers of its `usb` block.
import { bosDescriptor, configurationDescriptor, deviceDescriptor, stringTable } from './devices-descriptors.mjs';

const PLUGIN = { '9dc7b780-9ec0-11d4-a54f-000a27052861': 'IOUSBHostFamily.kext/Contents/PlugIns/IOUSBLib.bundle' };
const SPEED_CODE = { full: 1, low: 2, high: 3, super: 4 };
const loc = (n) => ({ int: `0x${(n >>> 0).toString(16).padStart(8, '0')}` });
const portData = (n) => ({ data: `${n.toString(16).padStart(2, '0')}000000` });

/** Interface classes per category the backend recognises from the interfaces. */
const INTERFACES = {
    storage: [[8, 6, 0x50]],
    keyboard: [[3, 1, 1]],
    mouse: [[3, 1, 2]],
    audio: [
        [1, 1, 0],
        [1, 2, 0],
    ],
    network: [[2, 6, 0]],
    vendor: [[0xff, 0, 0]],
};

let session = 1_000_000;

/**
 * One device entry. `dev`: name, vendor, vid, pid, serial (or null), category (a key of
 * INTERFACES), speed ("low" | "full" | "high" | "super"), bcdUsb, configSize (bytes of the
 * configuration descriptor), configBytes (cut the configuration to this many bytes, as a
 * device that stops answering), bos (true for a BOS), typeC (a Type-C root port; only for
 * the devices on root ports).
 */
export function deviceEntry(dev, location, address) {
    const speed = dev.speed ?? 'high';
    const bcdUsb = dev.bcdUsb ?? (speed === 'super' ? 0x0320 : 0x0200);
    const interfaces = INTERFACES[dev.category ?? 'vendor'] ?? INTERFACES.vendor;
    const strings = { 1: dev.vendor, 2: dev.name };
    if (dev.serial) strings[3] = dev.serial;
    const props = {
        locationID: loc(location),
        idVendor: dev.vid,
        idProduct: dev.pid,
        bcdUSB: { int: `0x${bcdUsb.toString(16).padStart(4, '0')}` },
        bcdDevice: { int: '0x0100' },
        bDeviceClass: 0,
        bDeviceSubClass: 0,
        bDeviceProtocol: 0,
        bMaxPacketSize0: speed === 'super' ? 9 : 64,
        iManufacturer: 1,
        iProduct: 2,
        iSerialNumber: dev.serial ? 3 : 0,
        bNumConfigurations: 1,
        kUSBVendorString: dev.vendor,
        kUSBProductString: dev.name,
        kUSBAddress: address,
        kUSBCurrentConfiguration: 1,
        USBSpeed: SPEED_CODE[speed],
        sessionID: session++,
        IOCFPlugInTypes: { dict: PLUGIN },
    };
    if (dev.serial) props.kUSBSerialNumberString = dev.serial;
    if (speed === 'super') props.UsbLinkSpeed = 5000000000;
    const usb = {
        device: deviceDescriptor({
            bcdUsb,
            maxPacket0: props.bMaxPacketSize0,
            vid: dev.vid,
            pid: dev.pid,
            iSerial: dev.serial ? 3 : 0,
        }),
        configurations: [
            configurationDescriptor({ size: dev.configSize ?? 32 }).slice(0, dev.configBytes ? dev.configBytes * 2 : undefined),
        ],
        strings: stringTable(strings),
    };
    if (dev.bos) usb.bos = bosDescriptor();
    return {
        class: 'IOUSBHostDevice',
        name: dev.name,
        props,
        children: interfaces.map(([c, s, p], i) => ({
            class: 'IOUSBHostInterface',
            name: 'IOUSBHostInterface',
            props: {
                bInterfaceNumber: i,
                bAlternateSetting: 0,
                bInterfaceClass: c,
                bInterfaceSubClass: s,
                bInterfaceProtocol: p,
                locationID: loc(location),
                idVendor: dev.vid,
                idProduct: dev.pid,
            },
        })),
        usb,
    };
}

function hubEntry(location, address, ports) {
    return {
        class: 'IOUSBHostDevice',
        name: 'USB2.0 Hub',
        props: {
            locationID: loc(location),
            idVendor: 0x2109,
            idProduct: 0x2817,
            bcdUSB: { int: '0x0210' },
            bcdDevice: { int: '0x0473' },
            bDeviceClass: 9,
            bDeviceSubClass: 0,
            bDeviceProtocol: 2,
            bMaxPacketSize0: 64,
            iManufacturer: 1,
            iProduct: 2,
            iSerialNumber: 0,
            bNumConfigurations: 1,
            kUSBVendorString: 'VIA Labs, Inc.',
            kUSBProductString: 'USB2.0 Hub',
            kUSBAddress: address,
            kUSBCurrentConfiguration: 1,
            USBSpeed: 3,
            sessionID: session++,
            IOCFPlugInTypes: { dict: PLUGIN },
        },
        children: [
            {
                class: 'AppleUSB20Hub',
                name: 'AppleUSB20Hub',
                props: { locationID: loc(location), kUSBHubPowerSupplyType: 0 },
                children: ports,
            },
        ],
        usb: {
            device: '120110020900024009211728730401020001',
            configurations: ['09022900010100e0000904000001090001000705810301000c0904000101090002000705810301000c'],
            strings: stringTable({ 1: 'VIA Labs, Inc.', 2: 'USB2.0 Hub' }),
        },
    };
}

const PORTS_PER_HUB = 15;

/**
 * A registry document with the given devices: the first `direct` devices sit on root
 * ports of the first controller; the rest fill hubs of 15 ports, one hub per root port,
 * 15 root ports per controller. A null in place of a hub device leaves its port free.
 */
export function registryDocument(devices, { direct = Math.min(devices.length, 4) } = {}) {
    const controllers = [];
    let address = 1;
    const controller = (index) => {
        const top = (index + 1) << 24;
        const entry = {
            class: 'AppleUSBXHCISPT',
            name: `XHC${index + 1}`,
            path: `IOService:/AppleACPIPlatformExpert/PCI0@0/AppleACPIPCI/XHC${index + 1}@14/XHC${index + 1}@${top.toString(16)}`,
            props: {
                locationID: loc(top),
                UsbHostControllerProtocolRevision: '3.10',
                CFBundleIdentifier: 'com.apple.driver.usb.AppleUSBXHCIPCI',
                IOClass: 'AppleUSBXHCISPT',
            },
            children: [],
        };
        controllers.push({
            class: 'IOPCIDevice',
            name: `XHC${index + 1}`,
            path: `IOService:/AppleACPIPlatformExpert/PCI0@0/AppleACPIPCI/XHC${index + 1}@14`,
            props: { 'vendor-id': { data: '86800000' }, 'device-id': { data: 'ed340000' }, IOName: 'pci8086,34ed' },
            children: [entry],
        });
        return { entry, top };
    };
    const rootPort = (ctrl, number, child, typeC = false) => {
        const location = ctrl.top | (number << 20);
        ctrl.entry.children.push({
            class: typeC ? 'AppleUSB20XHCITypeCPort' : 'AppleUSB20XHCIPort',
            name: `HS${String(number).padStart(2, '0')}`,
            props: {
                port: portData(number),
                locationID: loc(location),
                'port-status': child ? (typeC ? 5 : 3) : 0,
                UsbCPortNumber: number,
                kUSBWakePortCurrentLimit: 500,
                kUSBSleepPortCurrentLimit: 500,
            },
            children: child ? [child(location)] : [],
        });
    };

    let ctrl = controller(0);
    let nextRoot = 1;
    const directDevices = devices.slice(0, direct);
    for (const dev of directDevices) rootPort(ctrl, nextRoot++, (l) => deviceEntry(dev, l, address++), dev.typeC);
    const rest = devices.slice(direct);
    for (let at = 0; at < rest.length; at += PORTS_PER_HUB) {
        if (nextRoot > 15) {
            ctrl = controller(controllers.length);
            nextRoot = 1;
        }
        const group = rest.slice(at, at + PORTS_PER_HUB);
        rootPort(ctrl, nextRoot++, (hubLocation) => {
            const ports = group.map((dev, i) => {
                const location = hubLocation | ((i + 1) << 16);
                return {
                    class: 'AppleUSB20HubPort',
                    name: 'AppleUSB20HubPort',
                    props: {
                        port: portData(i + 1),
                        locationID: loc(location),
                        'port-status': 0,
                        kUSBWakePortCurrentLimit: 500,
                        kUSBSleepPortCurrentLimit: 500,
                    },
                    children: dev === null ? [] : [deviceEntry(dev, location, address++)],
                };
            });
            return hubEntry(hubLocation, address++, ports);
        });
    }
    return {
        _note: 'generated by ui/e2e/devices-fixture.mjs',
        root: {
            class: 'IOPlatformExpertDevice',
            name: 'MacBookPro16,2',
            path: 'IOService:/',
            children: [
                {
                    class: 'AppleACPIPlatformExpert',
                    name: 'AppleACPIPlatformExpert',
                    path: 'IOService:/AppleACPIPlatformExpert',
                    children: controllers,
                },
            ],
        },
    };
}

/** `n` plain devices with distinct names, vendors and serial numbers. */
export function manyDevices(n, { configSize = 32 } = {}) {
    const categories = ['storage', 'keyboard', 'mouse', 'audio', 'network', 'vendor'];
    return Array.from({ length: n }, (_, i) => ({
        name: `Gerät ${String(i + 1).padStart(3, '0')}`,
        vendor: `Vendor ${String.fromCharCode(65 + (i % 26))}`,
        vid: 0x1000 + (i % 40),
        pid: 0x2000 + i,
        serial: i % 3 === 0 ? null : `SN${String(i).padStart(6, '0')}`,
        category: categories[i % categories.length],
        speed: i % 5 === 0 ? 'super' : 'high',
        configSize,
        bos: i % 5 === 0,
    }));
}
