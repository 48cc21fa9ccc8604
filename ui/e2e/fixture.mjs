// @ts-check
// A small bus: one controller whose root hub carries a keyboard, a hub with a
// stick and a camera, and one free port. 4 devices, 1 controller, 2 hubs.
const device = (stableId, product, over = {}) => ({
    stableId,
    identityConfidence: 'serial',
    instanceId: null,
    vid: 0x05ac,
    pid: 0x0250,
    bcdUsb: 0x0200,
    classTriple: [0, 0, 0],
    category: 'other',
    isComposite: false,
    manufacturer: null,
    product,
    serialNumber: null,
    vendorName: null,
    productName: null,
    speed: 'highSpeed',
    capableSpeed: 'highSpeed',
    usb4Tunneled: false,
    currentConfigurationValue: 1,
    problemCode: 0,
    power: null,
    childHub: null,
    ...over,
});

const port = (chain, dev) => ({
    number: chain[chain.length - 1],
    portKey: { controllerId: 'c1', portChain: chain },
    isTypeC: false,
    isUserConnectable: null,
    companion: null,
    status: dev ? 'deviceConnected' : 'noDeviceConnected',
    device: dev,
});

export const fixture = {
    name: 'e2e-dock',
    template: device('template', 'Template'),
    snapshot: {
        seq: 1,
        takenAtMs: 1700000000000,
        controllers: [
            {
                controllerId: 'c1',
                name: 'XHCI Controller',
                service: 'XHCI',
                isXhci: true,
                rootHub: {
                    instanceId: 'root-1',
                    kind: 'root',
                    highestPortNumber: 3,
                    ports: [
                        port([1], device('kbd', 'Magic Keyboard', { category: 'keyboard', speed: 'fullSpeed' })),
                        port(
                            [2],
                            device('hub', 'USB2.0 Hub', {
                                category: 'hub',
                                childHub: {
                                    instanceId: 'hub-2',
                                    kind: 'usb2',
                                    highestPortNumber: 2,
                                    ports: [
                                        port([2, 1], device('stick', 'Flash Stick', { category: 'storage' })),
                                        port([2, 2], device('cam', 'HD Camera', { category: 'camera' })),
                                    ],
                                },
                            }),
                        ),
                        port([3], null),
                    ],
                },
            },
        ],
    },
};

export const fixtureCounts = { devices: 4, controllers: 1, hubs: 2 };
