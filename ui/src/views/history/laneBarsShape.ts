import { graphic } from 'echarts/core';
import { sameLaneBars, traceLaneBars, type LaneBarsShape } from './timelineModel';

/**
 * A lane's bars as one shape that traces its spans straight into the chart's path: with
 * thousands of connections no path text is written and parsed again on every build.
 */
export const LANE_BARS = 'kalveraLaneBars';
const LaneBarsPath = graphic.extendShape({
  type: LANE_BARS,
  shape: { spans: [], top: 0, bottom: 0 } as LaneBarsShape,
  buildPath: (ctx, shape: LaneBarsShape) => traceLaneBars(ctx, shape),
});

/**
 * The shape keeps its traced path, and the chart the path's text, while it is handed the
 * same spans again: the chart is built in steps, and each step draws the lanes of the steps
 * before it anew; only the lanes new to the step are traced and written out.
 */
class LaneBars extends LaneBarsPath {
  traced?: LaneBarsShape;

  buildPath(ctx: Parameters<InstanceType<typeof LaneBarsPath>['buildPath']>[0], shape: LaneBarsShape): void {
    traceLaneBars(ctx, shape);
    this.traced = { ...shape };
  }

  dirtyShape(): void {
    if (sameLaneBars(this.shape as LaneBarsShape, this.traced)) this.markRedraw();
    else super.dirtyShape();
  }
}
graphic.registerShape(LANE_BARS, LaneBars);
