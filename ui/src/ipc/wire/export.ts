// Export requests, their outcomes and the export schedules.

import type { Language } from '../../shell/i18n';

export type ExportKind =
  | 'deviceList'
  | 'deviceDetail'
  | 'topology'
  | 'powerReport'
  | 'trafficReport'
  | 'eventLog'
  | 'diagnosticsReport'
  | 'systemSnapshot';

export type ExportFormat = 'csv' | 'json' | 'html' | 'pdf';

export type Interval = 'daily' | 'weekly' | 'onAppStart';

export interface ExportCapabilities {
  matrix: Array<[string, string[]]>;
  pdfAvailable: boolean;
}

export type ExportScope = { kind: 'everything' } | { kind: 'device'; deviceId: string };

export interface ExportOptions {
  maskSerials: boolean;
  includeRawDescriptors: boolean;
  locale: Language;
  timezoneOffsetMinutes: number;
}

export interface ExportRequest {
  kind: ExportKind;
  format: ExportFormat;
  scope: ExportScope;
  options: ExportOptions;
}

export interface ExportOutcome {
  path: string;
  bytes: number;
  directory?: string;
}

export interface Schedule {
  id: string;
  kind: ExportKind;
  format: ExportFormat;
  interval: Interval;
  targetDir: string;
  targetBookmark?: string | null;
  retentionCount: number;
  enabled: boolean;
  maskSerials: boolean;
}

export interface LastRun {
  id: string;
  ranAtMs: number;
  error: string | null;
  files?: unknown;
}

export interface PickedFolder {
  targetDir: string;
  targetBookmark: string | null;
}
