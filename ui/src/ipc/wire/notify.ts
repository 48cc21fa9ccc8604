// A notification rule as the backend stores it, the UI settings rows and the tray state.

import type { Trigger } from '../../shell/wire.gen';

export type { NotificationRule, Severity, TrayState, Trigger, UiSettings } from '../../shell/wire.gen';
export type { NotifyChannel as Channel } from '../../shell/wire.gen';

export type TriggerKind = Trigger['kind'];
