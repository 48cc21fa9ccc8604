// @ts-check
// Writes a registry fixture (libs/macos/FIXTURES.md) of a bus shaped like a big
// real machine to standard output: 3 controllers with 12 root ports each and 31
// hubs of 15 ports (9 on root ports, 22 one tier below), the other ports filled
// with a mix of keyboards, mice, disks, audio devices and cameras until the bus
// holds DEVICES devices (hubs counted; at most 501); what is left stays free.
// The entries themselves come from the page's end-to-end registry builder.
//
//   node bench/tools/hub_bus.mjs [DEVICES] > bus.json
import { device, hub, registry } from "../../ui/e2e/registry.mjs";

const CONTROLLERS = 3;
const ROOT_PORTS = 12;
const ROOT_HUBS_PER_CONTROLLER = 3;
const LOWER_HUBS = [3, 3, 2, 3, 2, 3, 2, 2, 2]; // per root hub, 22 in all
const HUB_PORTS = 15;

const wanted = Number(process.argv[2] ?? 500);
const hubCount =
    CONTROLLERS * ROOT_HUBS_PER_CONTROLLER +
    LOWER_HUBS.reduce((a, b) => a + b, 0);
// Every device, a hub too, takes one port.
const slots = CONTROLLERS * ROOT_PORTS + hubCount * HUB_PORTS;
if (!Number.isInteger(wanted) || wanted < hubCount || wanted > slots) {
    console.error(
        `hub_bus: DEVICES must be a whole number from ${hubCount} to ${slots}`,
    );
    process.exit(2);
}

// Kinds of device in turn, as a desk full of them would have.
const KINDS = [
    {
        vendor: "Logitech",
        product: "USB Keyboard",
        vid: 0x046d,
        speed: "full",
        interfaceClass: [3, 1, 1],
        maxPowerMa: 100,
    },
    {
        vendor: "Logitech",
        product: "USB Optical Mouse",
        vid: 0x046d,
        speed: "low",
        interfaceClass: [3, 1, 2],
        maxPowerMa: 100,
    },
    {
        vendor: "SanDisk",
        product: "Extreme SSD",
        vid: 0x0781,
        speed: "superPlus",
        bcdUsb: 0x0320,
        interfaceClass: [8, 6, 98],
        maxPowerMa: 896,
    },
    {
        vendor: "Kingston",
        product: "DataTraveler 3.0",
        vid: 0x0951,
        speed: "super",
        bcdUsb: 0x0320,
        interfaceClass: [8, 6, 80],
        maxPowerMa: 504,
    },
    {
        vendor: "Focusrite",
        product: "Scarlett 2i2",
        vid: 0x1235,
        speed: "high",
        deviceClass: [0xef, 2, 1],
        interfaceClass: [1, 1, 32],
        maxPowerMa: 500,
    },
    {
        vendor: "Microsoft",
        product: "LifeCam HD-3000",
        vid: 0x045e,
        speed: "high",
        deviceClass: [0xef, 2, 1],
        interfaceClass: [14, 1, 0],
        maxPowerMa: 500,
    },
    {
        vendor: "FTDI",
        product: "FT232R USB UART",
        vid: 0x0403,
        speed: "full",
        interfaceClass: [255, 255, 255],
        maxPowerMa: 90,
    },
    {
        vendor: "Realtek",
        product: "USB 10/100/1000 LAN",
        vid: 0x0bda,
        speed: "super",
        bcdUsb: 0x0320,
        interfaceClass: [255, 255, 0],
        maxPowerMa: 288,
    },
];

let made = 0;
const nextDevice = () => {
    made += 1;
    const kind = KINDS[made % KINDS.length];
    return device({
        ...kind,
        pid: 0x1000 + made,
        serial: `KB${String(made).padStart(6, "0")}`,
    });
};
const newHub = () => {
    made += 1;
    return hub({ product: `USB3.0 Hub ${made}`, speed: "super" }, []);
};

// The hubs first (every hub is wanted), then devices port by port, hub ports before root ports.
/** @type {any[][]} */
const controllers = [];
/** @type {any[]} */
const allHubs = [];
let lower = 0;
for (let c = 0; c < CONTROLLERS; c++) {
    const ports = new Array(ROOT_PORTS).fill(null);
    for (let h = 0; h < ROOT_HUBS_PER_CONTROLLER; h++) {
        const root = newHub();
        root.ports = new Array(HUB_PORTS).fill(null);
        for (let l = 0; l < LOWER_HUBS[lower]; l++) {
            const below = newHub();
            below.ports = new Array(HUB_PORTS).fill(null);
            root.ports[l * 5] = below;
            allHubs.push(below);
        }
        lower += 1;
        ports[h * 4] = root;
        allHubs.unshift(root);
    }
    controllers.push(ports);
}
const fill = (/** @type {any[]} */ ports) => {
    for (let p = 0; p < ports.length && made < wanted; p++)
        if (ports[p] === null) ports[p] = nextDevice();
};
for (const h of allHubs) fill(h.ports);
for (const ports of controllers) fill(ports);

process.stdout.write(
    JSON.stringify(
        registry(
            { controllers },
            `${made} devices behind ${hubCount} hubs of ${HUB_PORTS} ports`,
        ),
    ),
);
