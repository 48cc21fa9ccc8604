import { currentLanguage, tr } from '../../shell/i18n';
import { formatDecimal } from '../../widgets/format';
import type {
  ExportCapabilities,
  ExportFormat,
  ExportKind,
  ExportRequest,
  Interval,
  Language,
  PickedFolder,
  Schedule,
} from '../../shell/wire.gen';

export const FORMAT_LABELS = (): Record<ExportFormat, string> => ({
  csv: 'CSV',
  json: 'JSON',
  html: tr('HTML-Bericht', 'HTML report'),
  pdf: 'PDF',
});

export const FORMAT_DESCRIPTIONS = (): Record<ExportFormat, string> => ({
  csv: tr(
    'Für Excel und Tabellenprogramme; im deutschen Gebietsschema mit Semikolon.',
    'For Excel and spreadsheets; semicolon-separated in the German locale.',
  ),
  json: tr(
    'Zum Weiterverarbeiten; stabiles Schema, jeder Wert mit Herkunft.',
    'For further processing; stable schema, every value with its source.',
  ),
  html: tr(
    'Zum Ansehen und Drucken; eine Datei ohne Zugriff aufs Netz.',
    'For viewing and printing; a single file with no network access.',
  ),
  pdf: tr(
    'Derselbe Bericht als PDF, gesetzt auf A4-Seiten im Hochformat.',
    'The same report as a PDF, laid out on A4 portrait pages.',
  ),
});

export const FORMAT_FILTERS = (): Record<ExportFormat, { name: string; extensions: string[] }> => ({
  csv: { name: tr('CSV-Tabelle', 'CSV table'), extensions: ['csv'] },
  json: { name: tr('JSON-Datei', 'JSON file'), extensions: ['json'] },
  html: { name: tr('HTML-Bericht', 'HTML report'), extensions: ['html'] },
  pdf: { name: tr('PDF-Dokument', 'PDF document'), extensions: ['pdf'] },
});

export const INTERVALS: Interval[] = ['daily', 'weekly', 'onAppStart'];
export const INTERVAL_LABELS = (): Record<Interval, string> => ({
  daily: tr('täglich', 'daily'),
  weekly: tr('wöchentlich', 'weekly'),
  onAppStart: tr('bei jedem Start', 'at every start'),
});

/** The settings the dialog reads from the loaded configuration. */
export interface ExportSettings {
  maskSerials: boolean;
  csvDelimiter: string | null;
}

export function formatsOf(caps: ExportCapabilities | null, kind: ExportKind): ExportFormat[] {
  const pair = caps?.matrix?.find((p) => p[0] === kind);
  return pair ? (pair[1] as ExportFormat[]) : [];
}

export function defaultFormat(caps: ExportCapabilities | null, kind: ExportKind): ExportFormat {
  return formatsOf(caps, kind)[0] ?? 'json';
}

export function localeFor(csvDelimiter: string | null, language: Language = currentLanguage()): Language {
  if (csvDelimiter === ';') return 'de';
  if (csvDelimiter === ',') return 'en';
  return language;
}

/** Minutes east of UTC for the computer's clock at `now`. */
const timezoneOffsetMinutes = (now: Date = new Date()): number => 0 - now.getTimezoneOffset();

export function buildRequest(
  kind: ExportKind,
  deviceId: string | null,
  caps: ExportCapabilities | null,
  settings: ExportSettings,
  now: Date = new Date(),
): ExportRequest {
  return {
    kind,
    format: defaultFormat(caps, kind),
    scope: deviceId ? { kind: 'device', deviceId } : { kind: 'everything' },
    options: {
      maskSerials: kind === 'systemSnapshot' || settings.maskSerials,
      includeRawDescriptors: false,
      locale: localeFor(settings.csvDelimiter),
      timezoneOffsetMinutes: timezoneOffsetMinutes(now),
    },
  };
}

export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  if (bytes < 1_000_000) return `${formatDecimal(bytes / 1000, 1)} kB`;
  return `${formatDecimal(bytes / 1_000_000, 1)} MB`;
}

export function newSchedule(nowMs: number, folder: PickedFolder): Schedule {
  return {
    id: `plan-${nowMs.toString(36)}`,
    kind: 'systemSnapshot',
    format: 'html',
    interval: 'daily',
    targetDir: folder.targetDir,
    targetBookmark: folder.targetBookmark,
    retentionCount: 7,
    enabled: true,
    maskSerials: true,
  };
}
