// Records of the diagnostics commands, as the page reads them.

import type { DataQuality } from '../../shell/types';

export type Severity = 'info' | 'warning' | 'error' | 'critical';
export type Confidence = 'high' | 'medium' | 'low';

export type FindingStateJson = 'active' | 'resolved' | 'dismissed' | { snoozed: { untilMs: number } } | string;

export interface FindingEvidence {
  description: string;
  quality: DataQuality;
  source: string;
}

export interface DiagnosticFinding {
  id: number;
  ruleId: string;
  severity: Severity;
  state: FindingStateJson;
  confidence: Confidence;
  recommendationKey: string | null;
  deviceId: string | null;
  lastSeenMs: number;
  occurrences: number;
  evidence: FindingEvidence[];
}

export interface RuleScope {
  ruleId: string;
  name: string;
  outcome: 'evaluated' | 'skipped' | 'disabled' | string;
  missing: string | null;
  findings: number;
}

export interface ScopeSummary {
  rules: RuleScope[];
  evaluated: number;
  complete: boolean;
  durationUs: number;
  rulePanics: number;
  lastRunMs: number;
}

export interface DiagnosticsView {
  findings: DiagnosticFinding[];
  counts: Array<[Severity, number]>;
  scope: ScopeSummary;
}

export type AssistantStepName = 'pickSymptom' | 'pickDevice' | 'runChecks' | 'interactive' | 'summary' | 'aborted';

export interface AssistantView {
  step: AssistantStepName;
  symptom: string | null;
  deviceId: string | null;
  instruction: string | null;
  action: string | null;
  findings: DiagnosticFinding[];
  notChecked: string[];
  stepsTaken: Array<{ label: string; performed: boolean }>;
  abortReason: string | null;
  nothingFound: string;
}
