// Records of the diagnostics commands, as the page reads them.

export type {
  AssistantStepName,
  AssistantView,
  Confidence,
  DiagnosticFinding,
  DiagnosticsView,
  FindingEvidence,
  FindingStateJson,
  RuleScope,
  ScopeSummary,
  Severity,
} from '../../shell/wire.gen';
