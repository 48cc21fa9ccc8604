import { tr } from '../../../shell/i18n';
import { formatDecimal } from '../../../widgets/format';
import type { BenchmarkPlan, BlockSize, Direction, Measurement, Pattern, VolumeView } from '../../../shell/wire.gen';

export const BLOCK_SIZES: BlockSize[] = ['small', 'medium', 'large'];
export const PATTERNS: Pattern[] = ['sequential', 'random'];
const DEFAULT_TEST_FILE_BYTES = 268_435_456;

export const defaultBenchmarkPlan = (): BenchmarkPlan => ({
  blockSizes: [...BLOCK_SIZES],
  patterns: [...PATTERNS],
  includeWrite: false,
  writeConfirmed: false,
  fileBytes: DEFAULT_TEST_FILE_BYTES,
});

export const BLOCK_SIZE_LABELS = (): Record<BlockSize, { label: string; title: string }> => ({
  small: {
    label: '4 KiB',
    title: tr('Die Größe, bei der kleine Dateien und Metadaten wehtun.', 'The size where small files and metadata hurt.'),
  },
  medium: {
    label: '128 KiB',
    title: tr('Der Alltag beim Kopieren mittlerer Dateien.', 'Everyday copying of medium-sized files.'),
  },
  large: {
    label: '1 MiB',
    title: tr('Die Größe, bei der ein Medium seine Spitzenrate zeigt.', 'The size where a medium shows its peak rate.'),
  },
});

export const PATTERN_LABELS = (): Record<Pattern, { label: string; title: string }> => ({
  sequential: {
    label: tr('sequenziell', 'sequential'),
    title: tr('Blöcke am Stück — die Zahl, mit der Hersteller werben', 'Contiguous blocks — the figure vendors advertise'),
  },
  random: {
    label: tr('wahlfrei', 'random'),
    title: tr(
      'Verstreute Zugriffe — was beim Arbeiten mit vielen Dateien zählt',
      'Scattered accesses — what matters when working with many files',
    ),
  },
});

export const DIRECTION_LABELS = (): Record<Direction, string> => ({ read: tr('Lesen', 'Read'), write: tr('Schreiben', 'Write') });

/** The plan as it is really measured: an empty choice stands for all sizes or both patterns. */
export function effectivePlan(plan: BenchmarkPlan): BenchmarkPlan {
  return {
    ...plan,
    blockSizes: plan.blockSizes.length === 0 ? [...BLOCK_SIZES] : plan.blockSizes,
    patterns: plan.patterns.length === 0 ? [...PATTERNS] : plan.patterns,
  };
}

/** Measurement points of the plan that is really sent. */
export function pointCount(plan: BenchmarkPlan): number {
  const sent = effectivePlan(plan);
  return sent.blockSizes.length * sent.patterns.length * (plan.includeWrite && plan.writeConfirmed ? 2 : 1);
}

export function toggleOrdered<T>(list: T[], item: T, on: boolean, order: T[]): T[] {
  const next = on ? (list.includes(item) ? list : [...list, item]) : list.filter((x) => x !== item);
  return order.filter((x) => next.includes(x));
}

export function measurementRate(m: Pick<Measurement, 'bytes' | 'durationMs'>): number | null {
  if (!m.durationMs) return null;
  return Math.round((m.bytes * 1000) / m.durationMs);
}

export function benchmarkRateText(rate: number | null): string {
  if (rate === null) return '—';
  if (rate < 1_000_000) return `${Math.round(rate / 1000)} kB/s`;
  return `${formatDecimal(rate / 1_000_000, 1)} MB/s`;
}

export function benchmarkSizeText(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${formatDecimal(bytes / 1_000_000_000, 1)} GB`;
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${Math.round(bytes / 1000)} kB`;
}

export function linkShareText(rate: number | null, linkBitsPerS: number | null): string {
  if (rate === null || !linkBitsPerS) return '—';
  return `${formatDecimal(((rate * 8) / linkBitsPerS) * 100, 1)} %`;
}

export function volumeText(path: string, label: string): string {
  if (!label) return path;
  const stripped = path.replace(/[/\\]+$/, '');
  if (stripped.endsWith(`/${label}`)) return path;
  return `${path} ${label}`;
}

export function volumeOptionText(v: VolumeView): string {
  let text = volumeText(v.volume, v.label);
  if (v.deviceName) text += ` — ${v.deviceName}`;
  if (!v.eligible) text += ` (${v.reason ?? tr('nicht messbar', 'not measurable')})`;
  return text;
}

export function progressPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}
