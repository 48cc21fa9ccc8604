// What other views take from the traffic view: the store (overview tiles), the byte and
// rate formatters, the chart utilities and the overview's current-throughput tile (whose
// sparkline, with the charts' library, is loaded when first shown).
export { useTrafficStore } from './trafficStore';
export { formatBytes, formatRate } from './format';
export { observeWidth, themeColor, withAlpha } from '../../widgets/chartTheme';
export { CurrentThroughputTile } from './TrafficCards';
