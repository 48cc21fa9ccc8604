import { init, use as registerChartParts, type ECharts } from 'echarts/core';
import { PieChart } from 'echarts/charts';
import { TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';

registerChartParts([PieChart, TooltipComponent, SVGRenderer]);

/** A chart of the given size drawn as SVG into `host`. */
export const makeChart = (host: HTMLElement, width: number, height: number): ECharts =>
  init(host, undefined, { renderer: 'svg', width, height });
