import { it } from 'vitest';
import { readFileSync } from 'node:fs';
import ELK from 'elkjs/lib/elk.bundled.js';
import { createLayoutCache } from '../views/topology/layoutCache';
import { planParts, topologyLayouter } from '../views/topology/layoutParts';
import { visibleNodeIds, elkGraph, type PhysicalTopology } from '../views/topology/graph';

it('times', async () => {
  const topo = JSON.parse(readFileSync('/tmp/prof/topo.json', 'utf8')) as PhysicalTopology;
  const visible = visibleNodeIds(topo, new Set(), false);
  const plan = planParts(topo, visible)!;
  console.log('parts', plan.parts.size, 'visible', visible.size);
  const elk = new ELK();
  const calls: { n: number; ms: number }[] = [];
  const engine = { layout: async (g: any) => { const t = performance.now(); const r = await elk.layout(g); calls.push({ n: g.children.length, ms: performance.now() - t }); return r; } };
  for (let round = 0; round < 3; round++) {
    calls.length = 0;
    const layouter = topologyLayouter(createLayoutCache(() => engine as any, { capacity: 512 }));
    const t = performance.now();
    await layouter.layout(topo, visible);
    const total = performance.now() - t;
    const sum = calls.reduce((a, c) => a + c.ms, 0);
    console.log(`round ${round}: total ${total.toFixed(0)} ms, engine calls ${calls.length}, engine sum ${sum.toFixed(0)}, biggest`, calls.sort((a, b) => b.ms - a.ms).slice(0, 6).map((c) => `${c.n}:${c.ms.toFixed(0)}`).join(' '));
  }
  const t = performance.now();
  await elk.layout(elkGraph(topo, visible) as any);
  console.log('whole', (performance.now() - t).toFixed(0));
}, 120000);
