// Power facts of the system and the hubs, and the recorded power history.

import type { Qualified } from '../../shell/types';

export interface PdContract {
  voltageMv: Qualified<number>;
  currentMa: Qualified<number>;
  powerMw: Qualified<number>;
  selectedPdoIndex: Qualified<number>;
  sourcePdos: Qualified<number[]>;
}

export interface SystemPowerFacts {
  takenAtMs?: number;
  batteryPresent: boolean;
  chargeRateMw: Qualified<number>;
  batteryVoltageMv: Qualified<number>;
  batteryPercent: Qualified<number>;
  batteryStatus: Qualified<string>;
  powerSupplyStatus: Qualified<string>;
  acOnline: Qualified<boolean>;
  powerAdapter: PdContract | null;
}

export interface HubBudgetReport {
  hubId?: string;
  perPortBudgetMa?: Qualified<number>;
  totalBudgetMa: Qualified<number>;
  declaredLoadMa: Qualified<number>;
  utilizationPct: Qualified<number>;
  unknownConsumers: number;
  hardSignals: unknown[];
}

export interface HubPowerFacts {
  hub: string;
  isBusPowered: Qualified<boolean>;
  hubType?: unknown;
  highestPortNumber: Qualified<number>;
  budget: HubBudgetReport | null;
}

export interface ChargePoint {
  tsMs: number;
  avgMw: number;
  minMw: number;
  maxMw: number;
  sampleCount: number;
  quality: string;
  source: string;
}

export interface DStateSegment {
  deviceId: string;
  state: string;
  fromMs: number;
  toMs: number;
  quality: string;
  source: string;
}

export interface DeclaredChange {
  deviceId: string;
  tsMs: number;
  fromMa: number;
  toMa: number;
  quality: string;
  source: string;
}

export interface PowerHistory {
  resolution: string;
  widthMs: number;
  gapMs: number;
  truncated: boolean;
  charge: ChargePoint[];
  dStates: DStateSegment[];
  declaredChanges: DeclaredChange[];
  devices: Array<{ deviceId: string; name: string }>;
  rawSinceMs: number | null;
}
