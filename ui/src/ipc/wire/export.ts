// Export requests, their outcomes and the export schedules.

export type {
  ExportCapabilities,
  ExportFormat,
  ExportKind,
  ExportOptions,
  ExportOutcome,
  ExportRequest,
  ExportScope,
  Interval,
  LastRun,
  PickedFolder,
  Schedule,
} from '../../shell/wire.gen';
