// @ts-check
// Descriptor bytes for the devices view's registry fixtures: what a device answers
// to GET_DESCRIPTOR, written as the hex texts of a registry document's `usb` block.

const hex = (bytes) => bytes.map((b) => (b & 0xff).toString(16).padStart(2, '0')).join('');
const le16 = (n) => [n & 0xff, (n >> 8) & 0xff];

/** The 18-byte device descriptor. */
export function deviceDescriptor({
    bcdUsb = 0x0200,
    cls = 0,
    subclass = 0,
    protocol = 0,
    maxPacket0 = 64,
    vid,
    pid,
    bcdDevice = 0x0100,
    iManufacturer = 1,
    iProduct = 2,
    iSerial = 0,
    configurations = 1,
}) {
    return hex([
        18,
        1,
        ...le16(bcdUsb),
        cls,
        subclass,
        protocol,
        maxPacket0,
        ...le16(vid),
        ...le16(pid),
        ...le16(bcdDevice),
        iManufacturer,
        iProduct,
        iSerial,
        configurations,
    ]);
}

const endpoint = (address, attributes, maxPacket, interval) => [7, 5, address, attributes, ...le16(maxPacket), interval];

/**
 * A configuration descriptor of at most `size` bytes: one mass-storage interface with two
 * bulk endpoints, then streaming interfaces whose alternate settings each carry a
 * class-specific descriptor and an isochronous endpoint, as many as fit.
 */
export function configurationDescriptor({ size = 32, maxPowerRaw = 50, selfPowered = false } = {}) {
    const body = [9, 4, 0, 0, 2, 8, 6, 0x50, 0, ...endpoint(0x81, 2, 512, 0), ...endpoint(0x02, 2, 512, 0)];
    const classSpecific = (n) => [20, 0x24, 1, n & 0xff, ...Array.from({ length: 16 }, (_, i) => (n + i) & 0xff)];
    const alternate = 9 + 20 + 7;
    let interfaces = 1;
    let alt = 0;
    while (9 + body.length + alternate <= size && interfaces < 31) {
        body.push(9, 4, interfaces, alt, 1, 0x0e, 2, 0, 0, ...classSpecific(interfaces * 16 + alt));
        body.push(...endpoint(0x80 | (interfaces % 16), 5, 1024, 1));
        alt += 1;
        if (alt === 8) {
            alt = 0;
            interfaces += 1;
        }
    }
    if (alt > 0) interfaces += 1;
    const total = 9 + body.length;
    const attributes = 0x80 | (selfPowered ? 0x40 : 0);
    return hex([9, 2, ...le16(total), interfaces, 1, 0, attributes, maxPowerRaw, ...body]);
}

/** A BOS with a USB 2.0 extension (LPM) and a SuperSpeed capability. */
export function bosDescriptor() {
    const usb2 = [7, 16, 2, 0x02, 0, 0, 0];
    const ss = [10, 16, 3, 0, 0x0e, 0, 1, 10, ...le16(2047)];
    const total = 5 + usb2.length + ss.length;
    return hex([5, 15, ...le16(total), 2, ...usb2, ...ss]);
}

/** A string descriptor: the text as UTF-16LE behind its length and type. */
export function stringDescriptor(text) {
    const units = [];
    for (let i = 0; i < text.length; i++) units.push(...le16(text.charCodeAt(i)));
    return hex([2 + units.length, 3, ...units]);
}

/** The `strings` table of a usb block: language list plus the given texts in US English. */
export function stringTable(texts) {
    const table = { '0:0': '04030904' };
    for (const [index, text] of Object.entries(texts)) table[`${index}:1033`] = stringDescriptor(text);
    return table;
}
