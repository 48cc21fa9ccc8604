import type { DeviceNode } from '../../../shell/wire.gen';

/** A device node below controller "c1", port 1: the keys the program writes, the rest fixed. */
export const deviceNode = (id: string, name: string, category: string, problemCode: number | null = null): DeviceNode => ({
  kind: 'device',
  id,
  stableId: `s-${id}`,
  name,
  category,
  speed: 'highSpeed',
  capableSpeed: 'highSpeed',
  vid: 0x1234,
  pid: 0x5678,
  isHub: false,
  portKey: { controllerId: 'c1', portChain: [1] },
  problemCode,
});
