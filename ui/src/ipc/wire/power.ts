// Power facts of the system and the hubs, and the recorded power history.

export type {
  ChargePoint,
  DStateSegment,
  DeclaredChange,
  HubBudgetReport,
  HubPowerFacts,
  PdContract,
  PowerHistory,
  SystemPowerFacts,
} from '../../shell/wire.gen';
