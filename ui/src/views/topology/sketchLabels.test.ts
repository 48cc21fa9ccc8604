import { describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import type { NodePosition } from './graph';
import type { TopoNode } from '../../shell/wire.gen';
import { sketchLabels } from './sketchLabels';

const controller = (id: string, name: string): TopoNode => ({
  kind: 'controller',
  id,
  controllerId: id,
  name,
  service: 'AppleUSBXHCI',
  isXhci: true,
  deviceCount: 12,
});
const hub = (id: string, root: boolean, deviceCount: number): TopoNode => ({
  kind: 'hub',
  id,
  instanceId: id,
  hubKind: root ? 'rootHub' : 'usb3Hub',
  portCount: 15,
  depth: 1,
  isBusPowered: null,
  connectorCount: 15,
  occupiedCount: 14,
  deviceCount,
});
const at = (id: string, x: number, y: number, width = 200, height = 60): [string, NodePosition] => [
  id,
  { id, x, y, width, height },
];

describe('the names in the sketch', () => {
  it('names the controllers and hubs that are placed, in the page language', () => {
    setLanguage('en');
    const nodes = [controller('c', 'XHC1'), hub('r', true, 40), hub('h', false, 1), hub('gone', false, 3)];
    const positions = new Map([at('c', 0, 5000), at('r', 300, 5000), at('h', 900, 1000)]);
    const labels = sketchLabels(nodes, positions, 0.1);
    expect(Object.fromEntries(labels.map((l) => [l.id, l.text]))).toEqual({
      c: 'XHC1',
      r: 'Root-Hub · 40 devices',
      h: 'Hub · 1 device',
    });
    // hung from the box's top-left corner, above it
    expect(labels.find((l) => l.id === 'h')).toMatchObject({ x: 900, y: 1000, below: false });
  });

  it('puts a label that would cover one placed first below its box, or leaves it out', () => {
    setLanguage('de');
    // at 0.1 the root hub's box is 30 px right of the controller's: their labels would meet above
    const nodes = [hub('r', true, 40), controller('c', 'XHC1'), hub('h', false, 3)];
    const positions = new Map([at('c', 0, 5000), at('r', 300, 5000), at('h', 350, 5110)]);
    const labels = sketchLabels(nodes, positions, 0.1);
    // the controller comes first, above; the root hub below its box; the hub right under it has no room left
    expect(labels.map((l) => [l.id, l.below])).toEqual([
      ['c', false],
      ['r', true],
    ]);
    expect(labels[1]).toMatchObject({ text: 'Root-Hub · 40 Geräte', y: 5060 });
    // zoomed in far enough, every label finds room above its box
    expect(sketchLabels(nodes, positions, 0.3).map((l) => l.below)).toEqual([false, false, false]);
  });
});
