import { themeColor, withAlpha } from '../../widgets/chartTheme';
import { LANE_BARS } from './laneBarsShape';
import type { TimeRange } from './model';
import {
  axisLabelFormatter,
  barAt,
  byLane,
  connectionTooltip,
  labelWidth,
  laneSpans,
  seriesData,
  SERIES_NAMES,
  type BarItem,
  type Lane,
  type LaneBarsShape,
} from './timelineModel';

// The timeline chart's option: a lane per device on the category axis, time along the other,
// one series per kind of connection and one for the port changes.

type SeriesKey = 'closed' | 'running' | 'import' | 'portChange';
const SERIES_ORDER: SeriesKey[] = ['closed', 'running', 'import', 'portChange'];

/** Each series' items, one list per lane for the bars, one per mark for the port changes. */
type SeriesGroups = Record<SeriesKey, BarItem[][]>;

interface RenderApi {
  value: (dim: number) => number;
  coord: (point: number[]) => number[];
  size: (value: number[]) => number[] | number;
}
interface RenderParams {
  dataIndex: number;
  coordSys: { x: number; y: number; width: number; height: number };
}
type Renderer = (params: RenderParams, api: RenderApi) => unknown;

/** Where the pointer was last seen over the chart, in pixels from its left edge. */
export interface Pointer {
  x: number;
}

/** The time axis as the bars were last drawn: a time's x, and the plot's right edge. */
interface DrawnAxis {
  toX: (ms: number) => number;
  right: number;
}

/** The theme's colours the chart is drawn in. */
export function chartColors() {
  return {
    primary: themeColor('primary'),
    connected: themeColor('dev-connected'),
    secondary: themeColor('secondary'),
    warning: themeColor('warning'),
    surface: themeColor('surface'),
    elevated: themeColor('surface-elevated'),
    border: themeColor('border'),
    textPrimary: themeColor('text-primary'),
    textSecondary: themeColor('text-secondary'),
    muted: themeColor('muted'),
  };
}
type ChartColors = ReturnType<typeof chartColors>;

/**
 * Bars are drawn as one shape per lane and series: thousands of connections stay a few
 * dozen elements. The tooltip finds the connection under the pointer.
 */
function seriesGroups(lanes: Lane[], nowMs: number, window: TimeRange): SeriesGroups {
  const data = seriesData(lanes, nowMs, window);
  return {
    closed: byLane(data.closed),
    running: byLane(data.running),
    import: byLane(data.import),
    portChange: data.portChange.map((item) => [item]),
  };
}

function bandSizeOf(api: RenderApi): number {
  const size = api.size([0, 1]);
  const band = Array.isArray(size) ? size[1] : size;
  return band > 0 ? band : 24;
}

/** The renderer of a series' bars, one shape per lane; it notes the time axis it drew on in `axis`. */
function laneBarsRenderer(groups: SeriesGroups, window: TimeRange, axis: DrawnAxis) {
  // A lane's spans while the time axis stays where it is, worked out once for all the steps
  // that draw the lane.
  const spansOf = new WeakMap<
    BarItem[],
    { from: number; scale: number; left: number; right: number; spans: Array<[number, number]> }
  >();
  return (key: SeriesKey, fill: string, stroke: string, dashed: boolean) => (params: RenderParams, api: RenderApi) => {
    const items = groups[key][params.dataIndex];
    const height = Math.max(6, 0.6 * bandSizeOf(api));
    const box = params.coordSys;
    // The time axis is linear: two points give every position without asking the axis per bar.
    const [xFrom, y] = api.coord([window.from, items[0].lane]);
    const [xTo] = api.coord([window.to, items[0].lane]);
    const scale = window.to > window.from ? (xTo - xFrom) / (window.to - window.from) : 0;
    axis.toX = (ms) => xFrom + (ms - window.from) * scale;
    axis.right = box.x + box.width;
    const right = axis.right;
    const top = Math.max(box.y, y - height / 2);
    const bottom = Math.min(box.y + box.height, y + height / 2);
    if (bottom <= top) return null;
    const known = spansOf.get(items);
    let spans: Array<[number, number]>;
    if (known && known.from === xFrom && known.scale === scale && known.left === box.x && known.right === right) {
      spans = known.spans;
    } else {
      spans = laneSpans(items, axis.toX, box.x, right);
      spansOf.set(items, { from: xFrom, scale, left: box.x, right, spans });
    }
    if (spans.length === 0) return null;
    const shape: LaneBarsShape = { spans, top, bottom };
    return {
      type: LANE_BARS,
      shape,
      style: { fill, stroke, lineWidth: 1, lineDash: dashed ? [4, 3] : null },
    };
  };
}

/** The renderer of the port changes: a diamond each, where the device changed its port. */
function portChangeRenderer(groups: SeriesGroups, colors: ChartColors): Renderer {
  return (params, api) => {
    const item = groups.portChange[params.dataIndex][0];
    const [x, y] = api.coord([item.start, item.lane]);
    const box = params.coordSys;
    if (x < box.x || x > box.x + box.width) return null;
    return {
      type: 'polygon',
      z2: 10,
      shape: {
        points: [
          [x, y - 5],
          [x + 5, y],
          [x, y + 5],
          [x - 5, y],
        ],
      },
      style: { fill: colors.warning, stroke: colors.surface, lineWidth: 1 },
    };
  };
}

/** Each series' renderer and the colour its legend entry shows. */
function seriesLooks(groups: SeriesGroups, window: TimeRange, axis: DrawnAxis, colors: ChartColors) {
  const barRenderer = laneBarsRenderer(groups, window, axis);
  const renderers: Record<SeriesKey, Renderer> = {
    closed: barRenderer('closed', withAlpha(colors.primary, 0.75), colors.primary, false),
    running: barRenderer('running', colors.connected, colors.connected, false),
    import: barRenderer('import', withAlpha(colors.secondary, 0.2), colors.secondary, true),
    portChange: portChangeRenderer(groups, colors),
  };
  const legendColors: Record<SeriesKey, string> = {
    closed: colors.primary,
    running: colors.connected,
    import: colors.secondary,
    portChange: colors.warning,
  };
  return { renderers, legendColors };
}

/** The tooltip of the connection, or port change, under the pointer. */
function tooltipOption(groups: SeriesGroups, pointer: Pointer, axis: DrawnAxis, colors: ChartColors, currentNow: () => number) {
  return {
    trigger: 'item',
    confine: true,
    backgroundColor: colors.elevated,
    borderColor: colors.border,
    textStyle: { color: colors.textPrimary, fontSize: 11 },
    formatter: (params: { seriesIndex: number; dataIndex: number }) => {
      const key = SERIES_ORDER[params.seriesIndex];
      const items = groups[key]?.[params.dataIndex];
      if (!items) return '';
      const item = key === 'portChange' ? items[0] : barAt(items, pointer.x, axis.toX, axis.right);
      return item ? connectionTooltip(item.name, item.row, currentNow()) : '';
    },
  };
}

/** The time axis across the window, and the lanes' axis with the devices' names, `label` pixels wide. */
function axesOptions(lanes: Lane[], window: TimeRange, label: number, colors: ChartColors) {
  const formatAxis = axisLabelFormatter(window);
  const laneNames = new Map(lanes.map((l) => [l.deviceId, l.name]));
  return {
    xAxis: {
      type: 'time',
      min: window.from,
      max: window.to,
      axisLine: { lineStyle: { color: colors.border } },
      axisTick: { lineStyle: { color: colors.border } },
      axisLabel: {
        color: colors.textSecondary,
        fontSize: 10,
        hideOverlap: true,
        formatter: (value: number) => formatAxis(value),
      },
      splitLine: { show: true, lineStyle: { color: colors.border } },
    },
    yAxis: {
      type: 'category',
      inverse: true,
      data: lanes.map((l) => l.deviceId),
      axisLine: { lineStyle: { color: colors.border } },
      axisTick: { show: false },
      splitLine: { show: false },
      triggerEvent: true,
      axisLabel: {
        color: colors.textPrimary,
        fontSize: 11,
        width: label,
        overflow: 'truncate',
        ellipsis: '…',
        formatter: (id: string) => laneNames.get(id) ?? id,
      },
    },
  };
}

/** The series, in the order of their legend: each lane's (or mark's) item spans the time of its connections. */
function seriesOptions(
  groups: SeriesGroups,
  names: ReturnType<typeof SERIES_NAMES>,
  window: TimeRange,
  axis: DrawnAxis,
  colors: ChartColors,
) {
  const { renderers, legendColors } = seriesLooks(groups, window, axis, colors);
  return SERIES_ORDER.map((key) => ({
    type: 'custom',
    name: names[key],
    color: legendColors[key],
    z: key === 'portChange' ? 3 : 2,
    encode: { x: [1, 2], y: 0 },
    data: groups[key].map((items) => [
      items[0].lane,
      Math.min(...items.map((i) => i.start)),
      Math.max(...items.map((i) => i.end)),
    ]),
    renderItem: renderers[key],
  }));
}

/** The chart's whole option for `lanes` in `window`, `width` pixels wide. */
export function buildOption(
  lanes: Lane[],
  window: TimeRange,
  nowMs: number,
  width: number,
  pointer: Pointer,
  colors: ChartColors,
  currentNow: () => number = () => nowMs,
) {
  const names = SERIES_NAMES();
  const label = labelWidth(width);
  const groups = seriesGroups(lanes, nowMs, window);
  const axis: DrawnAxis = { toX: () => 0, right: Infinity };
  return {
    animation: false,
    textStyle: { color: colors.textSecondary },
    // The grid keeps exactly these margins: no second pass to fit the labels into it.
    grid: { left: label + 12, right: 16, top: 30, bottom: 28, outerBoundsMode: 'none' },
    legend: {
      top: 0,
      left: label + 12,
      itemWidth: 16,
      itemHeight: 8,
      textStyle: { fontSize: 11, color: colors.textSecondary },
      inactiveColor: colors.muted,
      data: SERIES_ORDER.filter((key) => groups[key].length > 0).map((key) => names[key]),
    },
    tooltip: tooltipOption(groups, pointer, axis, colors, currentNow),
    ...axesOptions(lanes, window, label, colors),
    series: seriesOptions(groups, names, window, axis, colors),
  };
}
