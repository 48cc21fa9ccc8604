import { dateLocale, tr } from '../../shell/i18n';
import { NOT_ON_MACOS, isMac } from '../../shell/platform';
import {
  ACTIVITY_LABELS,
  BLOCKER_TEXTS,
  PROXY_LABELS,
  TIER_EXPLANATIONS,
  TIER_LABELS,
  TIER_ORDER,
  VIDEO_NOMINAL_LABEL,
  notAvailableText,
} from './texts';
import type { CaptureCapabilityState, TopTalker, TrafficCapability, TrafficMetrics, TrafficRow } from '../../shell/wire.gen';

/** The metric a table row shows: the newest one from the channel, else the row's own. */
export function rowMetric(row: TrafficRow, latest: Record<string, TrafficMetrics>): TrafficMetrics | null {
  return latest[row.deviceId] ?? row.latest ?? null;
}

export const isUsable = (m: TrafficMetrics | null): m is TrafficMetrics => m !== null && m.quality !== 'unavailable';

export function sourceLabel(row: TrafficRow, m: TrafficMetrics | null): string {
  const proxy = PROXY_LABELS()[row.proxy] ?? row.proxy;
  if (m === null) return proxy;
  if (m.nominal) return m.source === 'core_media_io_nominal' ? VIDEO_NOMINAL_LABEL : 'Audio (nominal)';
  if (m.source === 'io_block_storage_statistics' || m.source === 'perf_counter_disk') return PROXY_LABELS().storage;
  if (m.source === 'bsd_interface_counters' || m.source === 'ip_helper_net') return PROXY_LABELS().network;
  return proxy;
}

export function qualityNote(m: TrafficMetrics): string | null {
  if (m.nominal) return 'nominal_bandwidth_not_measured';
  if (m.quality === 'unavailable') return 'no_throughput_counter_for_class';
  return null;
}

/** The Sent cell's muted text for a metric that cannot be shown as a rate. */
export function sentFallback(m: TrafficMetrics | null): string {
  if (m !== null && m.activity !== 'unknown') return ACTIVITY_LABELS()[m.activity] ?? '—';
  return '—';
}

export const utilizationWarns = (pct: number): boolean => pct >= 80;

/** Width of a talker's bar in whole percent of the largest rate of the list. */
export function talkerShare(talker: TopTalker, talkers: TopTalker[]): number {
  const max = talkers.reduce((m, t) => Math.max(m, t.bytesPerS), 0);
  if (max <= 0) return 0;
  return Math.round((talker.bytesPerS / max) * 100);
}

export type TierTone = 'active' | 'available' | 'unavailable';

interface TierBadge {
  tier: TrafficCapability;
  label: string;
  tone: TierTone;
}

interface TierLine {
  tier: TrafficCapability;
  label: string;
  text: string;
}

/** The tier panel's badges (C, B, A) and the lines of the tiers that cannot run. */
export function tierPanelModel(capability: CaptureCapabilityState): { badges: TierBadge[]; lines: TierLine[] } {
  const labels = TIER_LABELS();
  const explanations = TIER_EXPLANATIONS();
  const blockers = BLOCKER_TEXTS();
  const badges: TierBadge[] = [];
  const lines: TierLine[] = [];
  for (const tier of TIER_ORDER) {
    const entry = capability.tiers.find((t) => t.tier === tier);
    const isActive = capability.activeTier === tier;
    const tone: TierTone = isActive ? 'active' : entry?.availability.available ? 'available' : 'unavailable';
    badges.push({ tier, label: labels[tier] + (isActive ? tr(' · aktiv', ' · active') : ''), tone });
    if (entry && !entry.availability.available) {
      const reason =
        isMac && (tier === 'etw' || tier === 'pcap')
          ? NOT_ON_MACOS()
          : entry.availability.reason
            ? (blockers[entry.availability.reason] ?? entry.availability.reason)
            : notAvailableText();
      lines.push({ tier, label: labels[tier], text: `${reason} ${explanations[tier]}` });
    }
  }
  return { badges, lines };
}

const FORMATS = {
  hms: { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false },
  hm: { hour: '2-digit', minute: '2-digit', hour12: false },
  date: { day: '2-digit', month: '2-digit', year: 'numeric' },
  dm: { day: '2-digit', month: '2-digit' },
  full: {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>;

const formatters = new Map<string, Intl.DateTimeFormat>();

/** A date format of the page locale, made once: charts label their ticks on every redraw. */
export function dateFormat(kind: keyof typeof FORMATS): Intl.DateTimeFormat {
  const key = `${dateLocale()}|${kind}`;
  let format = formatters.get(key);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(dateLocale(), FORMATS[kind]);
    formatters.set(key, format);
  }
  return format;
}

/** A second (since the epoch) as the tile's "as of" time: the date too when it is not today. */
export function pausedTimeText(t: number, now: Date = new Date()): string {
  const at = new Date(t * 1000);
  const time = dateFormat('hms').format(at);
  const sameDay = at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  const date = sameDay ? '' : `${dateFormat('date').format(at)}, `;
  return `${date}${time}${tr(' Uhr', '')}`;
}

/** Axis label of a live chart tick: with seconds below a one-minute step. */
export function liveTickText(t: number, stepSeconds: number): string {
  return dateFormat(stepSeconds < 60 ? 'hms' : 'hm').format(new Date(t * 1000));
}
