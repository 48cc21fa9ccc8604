// @ts-check
// A year of recorded history for the page's benchmarks: `count` devices and the
// newest 9 999 connections, which belong to the first `recentDevices` of them and
// follow each other every `gapHours`.

const DAY = 86_400_000;
const CATEGORIES = ['storage', 'keyboard', 'mouse', 'audio', 'camera', 'hub', 'network', 'serial'];

/**
 * @param {number} count
 * @param {number} now
 * @param {{ recentDevices?: number, gapHours?: number, lastSeenStepMs?: number }} [shape]
 */
export function yearOfHistory(count, now, { recentDevices = Math.min(count, 60), gapHours = 1.7, lastSeenStepMs = 60_000 } = {}) {
    const yearAgo = now - 365 * DAY;
    const devices = Array.from({ length: count }, (_, i) => ({
        deviceId: `usb:${(0x1000 + i).toString(16)}:${(0x2000 + i).toString(16)}:SN${i}`,
        identityConfidence: i % 3 === 0 ? 'portBound' : 'serial',
        vid: 0x1000 + i,
        pid: 0x2000 + i,
        serialNumber: i % 3 === 0 ? null : `SN${i}`,
        manufacturer: `Maker ${i % 7}`,
        product: `Device ${i}`,
        vendorName: null,
        productName: null,
        category: CATEGORIES[i % CATEGORIES.length],
        customName: null,
        isHub: false,
        lastControllerId: '1',
        lastPortChain: `${(i % 4) + 1}.${(i % 7) + 1}`,
        lastSpeed: 'highSpeed',
        firstSeenMs: yearAgo + i * 3_600_000,
        lastSeenMs: now - i * lastSeenStepMs,
        totalConnections: 365,
        totalConnectedMs: 365 * 6 * 3_600_000,
        observationCount: 365,
        openSinceMs: i < 10 ? now - 2 * 3_600_000 : null,
    }));
    const sessions = [];
    let id = 1;
    for (let k = 0; sessions.length < 9999; k++) {
        for (let i = 0; i < recentDevices && sessions.length < 9999; i++) {
            const start = now - (k + 1) * gapHours * 3_600_000 - i * 60_000;
            sessions.push({
                observationId: id++,
                deviceId: devices[i].deviceId,
                controllerId: '1',
                portChain: devices[i].lastPortChain,
                connectedAtMs: Math.round(start),
                disconnectedAtMs: k === 0 && i < 10 ? null : Math.round(start + 20 * 60_000),
                speed: 'highSpeed',
                origin: 'live',
                portChanged: k % 50 === 0,
                previousControllerId: k % 50 === 0 ? '1' : null,
                previousPortChain: k % 50 === 0 ? '9' : null,
            });
        }
    }
    sessions.sort((a, b) => b.connectedAtMs - a.connectedAtMs);
    return { devices, timeline: { sessions, truncated: true } };
}
