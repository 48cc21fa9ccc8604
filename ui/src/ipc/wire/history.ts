// Records of the history database, as the history commands answer them.

export type { HistoryTimeline, IdentityConfidence, ObservationRow, RecordedDeviceRow } from '../../shell/wire.gen';
