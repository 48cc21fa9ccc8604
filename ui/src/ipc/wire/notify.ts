// A notification rule as the backend stores it, the UI settings rows and the tray state.

export type Severity = 'info' | 'warning' | 'error' | 'critical';

export type Trigger =
  | { kind: 'deviceConnected' }
  | { kind: 'deviceDisconnected' }
  | { kind: 'specificDeviceSeen'; deviceId: string }
  | { kind: 'diagnosticFinding'; minSeverity: Severity | string }
  | { kind: 'powerAlert' }
  | { kind: 'trafficThreshold'; bytesPerS: number };

export type TriggerKind = Trigger['kind'];
export type Channel = 'toast' | 'logOnly';

export interface NotificationRule {
  id: string;
  trigger: Trigger;
  deviceFilter: { deviceIds: string[] } | null;
  channel: Channel;
  enabled: boolean;
}

export interface UiSettings {
  closeToTray: boolean;
  overviewLayout: string | null;
  columnSets: string | null;
}

export interface TrayState {
  enabled: boolean;
  paused: boolean;
}
