import { useEffect, useMemo, type ReactNode } from 'react';
import { EVENT_KIND_LABELS, eventTone, type EventTone } from '../../shell/events';
import { statusCounts } from '../../shell/devices';
import { dateLocale, tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { useDiagnosticsStore } from '../diagnostics/diagnosticsStore';
import { useEventStore } from '../../stores/eventStore';
import { hubIdTail, hubLabels, usePowerStore, useViewVisibility } from '../../stores/powerStore';
import { formatDecimal, speedRate } from '../../widgets/format';
import { Badge, DeviceStateDot, QualifiedValue, type DeviceState } from '../../widgets/widgets';
import {
  activeHubRows,
  connectedChange,
  connectedHint,
  controllerRows,
  powerSums,
  problemDeviceCount,
  speedCounts,
  topTalkerRows,
} from './derive';
import { Donut } from './Donut';
import { CurrentThroughputTile, formatBytes, formatRate, useTrafficStore } from '../traffic';
import type { Qualified } from '../../shell/wire.gen';

const linkClass = 'self-start text-xs text-primary hover:underline';
const Heading = ({ children }: { children: ReactNode }) => (
  <h3 className="mb-2 text-xs font-medium text-text-secondary">{children}</h3>
);
const Muted = ({ children }: { children: ReactNode }) => <p className="text-xs text-muted">{children}</p>;
const Foot = ({ children }: { children: ReactNode }) => <p className="mt-2 text-[11px] text-muted">{children}</p>;

/** Label, large monospaced value and hint; with an action the whole tile is one button. */
function StatTile({
  label,
  value,
  hint,
  onClick,
  actionHint,
}: {
  label: string;
  value: ReactNode;
  hint?: string;
  onClick?: () => void;
  actionHint?: string;
}) {
  const body = (
    <>
      <span className="text-xs text-text-secondary">{label}</span>
      <span className="font-mono text-2xl text-text-primary">{value}</span>
      {hint && <span className="text-[11px] text-muted">{hint}</span>}
    </>
  );
  if (onClick) {
    return (
      <button type="button" title={actionHint} onClick={onClick} className="flex w-full flex-col items-start gap-1 text-left">
        {body}
      </button>
    );
  }
  return <div className="flex flex-col gap-1">{body}</div>;
}

const NO_SNAPSHOT = () => tr('Noch kein Snapshot gelesen.', 'No snapshot read yet.');

export function ConnectedDevicesTile() {
  const snapshot = useAppStore((s) => s.snapshot);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const events = useEventStore((s) => s.events);
  const discarded = useEventStore((s) => s.discardedCount);
  const count = useMemo(() => statusCounts(snapshot).devices, [snapshot]);
  const change = useMemo(() => connectedChange(events), [events]);
  return (
    <StatTile
      label={tr('Verbundene Geräte', 'Connected devices')}
      value={count}
      hint={connectedHint(change, discarded)}
      onClick={() => setActiveView('devices')}
      actionHint={tr('Wechselt in die Geräteliste', 'Switches to the device list')}
    />
  );
}

export function ControllersTile() {
  const snapshot = useAppStore((s) => s.snapshot);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const rows = useMemo(() => controllerRows(snapshot), [snapshot]);
  if (rows.length === 0) return <Muted>{NO_SNAPSHOT()}</Muted>;
  return (
    <div className="flex flex-col gap-2">
      <Heading>{tr('Controller', 'Controllers')}</Heading>
      <ul className="flex flex-col gap-2">
        {rows.map((r) => (
          <li key={r.controllerId} className="flex items-center justify-between gap-2">
            <div className="min-w-0">
              <div className="truncate text-sm" title={r.name}>
                {r.name}
              </div>
              <div className="font-mono text-[11px] text-muted">
                {r.service} · {r.ports} {tr('Ports', 'ports')}
              </div>
            </div>
            <div className="flex shrink-0 items-center gap-2">
              <Badge>{r.isXhci ? 'xHCI' : 'EHCI'}</Badge>
              <span
                className="font-mono text-xs"
                title={tr(
                  'höchste ausgehandelte Geschwindigkeit unter diesem Controller — abgeleitet',
                  'highest negotiated speed under this controller — derived',
                )}
              >
                {r.highestSpeed === null ? '—' : speedRate(r.highestSpeed)}
              </span>
            </div>
          </li>
        ))}
      </ul>
      <button
        type="button"
        className={linkClass}
        title={tr('Wechselt in den Baum aus Controllern, Hubs und Ports', 'Switches to the tree of controllers, hubs and ports')}
        onClick={() => setActiveView('topology')}
      >
        {tr('In der Topologie zeigen', 'Show in topology')}
      </button>
    </div>
  );
}

export function ActiveHubsTile() {
  const snapshot = useAppStore((s) => s.snapshot);
  const rows = useMemo(() => activeHubRows(snapshot), [snapshot]);
  if (rows.length === 0) return <Muted>{NO_SNAPSHOT()}</Muted>;
  return (
    <div className="flex flex-col">
      <Heading>{tr('Aktive Hubs', 'Active hubs')}</Heading>
      <span className="font-mono text-2xl">{rows.length}</span>
      <ul className="mt-2 flex flex-col gap-1">
        {rows.map((r) => (
          <li key={r.id} className="flex items-center justify-between gap-2 text-xs">
            <span className="min-w-0 truncate" title={r.label}>
              {r.label}
            </span>
            <span className="shrink-0 font-mono">
              {r.occupied}/{r.total}
            </span>
          </li>
        ))}
      </ul>
      <Foot>{tr('belegte von vorhandenen Ports', 'occupied of available ports')}</Foot>
    </div>
  );
}

export function SpeedDistributionTile() {
  const snapshot = useAppStore((s) => s.snapshot);
  const counts = useMemo(() => speedCounts(snapshot), [snapshot]);
  const legend2 = tr('USB 2.0 und langsamer', 'USB 2.0 and slower');
  const legend4 = tr('USB4 (getunnelt)', 'USB4 (tunnelled)');
  const segments = useMemo(
    () =>
      [
        { name: legend2, value: counts.usb2, token: '--color-usb-20', fallback: '#F59E0B' },
        { name: 'USB 3.x', value: counts.usb3, token: '--color-usb-3x', fallback: '#17C3B2' },
        { name: legend4, value: counts.usb4, token: '--color-usb4', fallback: '#8B7CF6' },
      ].filter((s) => s.value > 0),
    [counts, legend2, legend4],
  );
  const total = counts.usb2 + counts.usb3 + counts.usb4;
  return (
    <div className="flex flex-col">
      <Heading>{tr('Verteilung nach Geschwindigkeit', 'Distribution by speed')}</Heading>
      {total === 0 ? (
        <Muted>{tr('Noch keine Geräte.', 'No devices yet.')}</Muted>
      ) : (
        <div className="flex items-center gap-4">
          <Donut segments={segments} label={tr('Verteilung nach Geschwindigkeit', 'Distribution by speed')} />
          <ul className="flex flex-col gap-1 text-xs">
            <li className="flex items-center gap-2">
              <span className="h-2 w-2 rounded-full bg-usb-20" aria-hidden="true" />
              {legend2}: {counts.usb2}
            </li>
            <li className="flex items-center gap-2">
              <span className="h-2 w-2 rounded-full bg-usb-3x" aria-hidden="true" />
              USB 3.x: {counts.usb3}
            </li>
            {counts.usb4 > 0 && (
              <li className="flex items-center gap-2">
                <span className="h-2 w-2 rounded-full bg-usb4" aria-hidden="true" />
                {legend4}: {counts.usb4}
              </li>
            )}
          </ul>
        </div>
      )}
      <Foot>
        {tr(
          'Gezählt wird die ausgehandelte Geschwindigkeit, nicht die Fähigkeit.',
          'The negotiated speed is counted, not the capability.',
        )}
      </Foot>
    </div>
  );
}

const SEVERITY_LABELS = (): Record<string, string> => ({
  info: tr('Hinweis', 'Info'),
  warning: tr('Warnung', 'Warning'),
  error: tr('Fehler', 'Error'),
  critical: tr('Kritisch', 'Critical'),
});

const NO_COUNTS: Array<[string, number]> = [];

const severityState = (severity: string): DeviceState =>
  severity === 'info' ? 'connected' : severity === 'warning' ? 'warning' : 'error';

export function WarningsTile() {
  const snapshot = useAppStore((s) => s.snapshot);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const counts = useDiagnosticsStore((s) => s.data?.counts) ?? NO_COUNTS;
  const loadFindings = useDiagnosticsStore((s) => s.load);
  const problems = useMemo(() => problemDeviceCount(snapshot), [snapshot]);
  const seq = snapshot?.seq ?? null;

  // The tile summarises the findings, so it reads them itself: when shown and after every
  // change of the bus, as the Diagnostics view does.
  useEffect(() => {
    void loadFindings();
  }, [seq, loadFindings]);
  const total = problems + counts.reduce((sum, [, n]) => sum + n, 0);
  const labels = SEVERITY_LABELS();
  return (
    <div className="flex flex-col gap-1.5">
      <Heading>{tr('Auffälligkeiten', 'Issues')}</Heading>
      <div className="flex items-center gap-2 text-sm">
        <DeviceStateDot state={problems === 0 ? 'connected' : 'error'} />
        {tr(`${problems} Gerät(e) mit Problemcode`, `${problems} device(s) with a problem code`)}
      </div>
      {counts.map(([severity, n]) => (
        <div key={severity} className="flex items-center gap-2 text-sm">
          <DeviceStateDot state={severityState(severity)} />
          {n} × {labels[severity] ?? severity}
        </div>
      ))}
      {total === 0 ? (
        <p className="text-xs text-text-secondary">
          {tr(
            'Nichts Auffälliges. Was dabei geprüft wurde, steht in der Diagnose unter „Prüfumfang“.',
            'Nothing unusual. What was checked is listed under Diagnostics, in “Scope of checks”.',
          )}
        </p>
      ) : (
        <button
          type="button"
          className={linkClass}
          title={tr('Zeigt die Befunde mit Datengrundlage und Empfehlung', 'Shows the findings with evidence and recommendation')}
          onClick={() => setActiveView('diagnostics')}
        >
          {tr('Zur Diagnose', 'Go to diagnostics')}
        </button>
      )}
    </div>
  );
}

export function CurrentTrafficTile() {
  const series = useTrafficStore((s) => s.series);
  const capturing = useTrafficStore((s) => s.capturing);
  // the tile brings its own panel; inside the grid's panel it sits flat
  return (
    <div className="[&>div]:border-0 [&>div]:bg-transparent [&>div]:p-0">
      <CurrentThroughputTile series={series} capturing={capturing} />
    </div>
  );
}

const NO_MEASUREMENTS = () =>
  tr(
    'Noch keine Messwerte. Die Erfassung läuft, während die Ansicht Datenverkehr offen ist.',
    'No measurements yet. Capture runs while the Traffic view is open.',
  );

export function TotalTrafficTile() {
  const rows = useTrafficStore((s) => s.rows);
  if (rows.length === 0) return <Muted>{NO_MEASUREMENTS()}</Muted>;
  const sum = rows.reduce((acc, r) => acc + r.sessionRxBytes + r.sessionTxBytes, 0);
  return (
    <StatTile
      label={tr('Datenvolumen der Sitzung', 'Session data volume')}
      value={formatBytes(sum)}
      hint={tr(`gemessen über ${rows.length} Gerät(e)`, `measured across ${rows.length} device(s)`)}
    />
  );
}

function usePowerEnsure() {
  const seq = useAppStore((s) => s.snapshot?.seq ?? null);
  const ensure = usePowerStore((s) => s.ensure);
  useEffect(() => ensure(seq), [ensure, seq]);
}

const derivedMa = (value: number | null, note: string): Qualified<number> => ({
  value,
  quality: value === null ? 'unavailable' : 'derived',
  source: 'computed',
  note,
});

function Meter({ pct, over }: { pct: number; over: boolean }) {
  return (
    <div
      role="meter"
      aria-label={tr('Budget-Auslastung', 'Budget utilization')}
      aria-valuenow={pct}
      aria-valuemin={0}
      className="mt-2 h-1.5 w-full overflow-hidden rounded-full bg-border"
    >
      <div className={over ? 'h-full bg-error' : 'h-full bg-power'} style={{ width: `${Math.min(pct, 100)}%` }} />
    </div>
  );
}

function PowerError({ error }: { error: string }) {
  return (
    <p className="text-xs text-error">
      {tr('Energiedaten nicht lesbar:', 'Power data cannot be read:')} {error}
    </p>
  );
}

const NO_HUBS = () => tr('Noch keine Hubs im Snapshot.', 'No hubs in the snapshot yet.');

export function PowerInfoTile() {
  useViewVisibility('power');
  usePowerEnsure();
  const hubs = usePowerStore((s) => s.hubs);
  const error = usePowerStore((s) => s.error);
  const sums = useMemo(() => powerSums(hubs), [hubs]);
  if (error !== null) return <PowerError error={error} />;
  if (hubs.length === 0) return <Muted>{NO_HUBS()}</Muted>;
  const ma = (v: number) => `${v} mA`;
  return (
    <div className="flex flex-col gap-0.5">
      <Heading>{tr('Energie', 'Power')}</Heading>
      <QualifiedValue qualified={derivedMa(sums.declared, 'declared_not_measured')} format={ma} mono size="large" />
      <span className="text-[11px] text-muted">{tr('angemeldete Aufnahme aller Geräte', 'declared draw of all devices')}</span>
      <span className="text-xs text-text-secondary">{tr('von', 'of')}</span>
      <QualifiedValue qualified={derivedMa(sums.budget, 'budget_heuristic_assumptions')} format={ma} mono />
      <span className="text-[11px] text-muted">{tr('gerechnetem Budget', 'calculated budget')}</span>
      {sums.utilization !== null && <Meter pct={sums.utilization} over={sums.utilization > 100} />}
      {sums.unread > 0 && (
        <Foot>
          {tr(
            `${sums.unread} Verbraucher ohne gelesenen Deskriptor — in der Summe nicht enthalten.`,
            `${sums.unread} consumer(s) without a descriptor read — not included in the sum.`,
          )}
        </Foot>
      )}
    </div>
  );
}

export function PowerDistributionTile() {
  usePowerEnsure();
  const snapshot = useAppStore((s) => s.snapshot);
  const hubs = usePowerStore((s) => s.hubs);
  const error = usePowerStore((s) => s.error);
  const labels = useMemo(() => hubLabels(snapshot), [snapshot]);
  if (error !== null) return <PowerError error={error} />;
  if (hubs.length === 0) return <Muted>{NO_HUBS()}</Muted>;
  return (
    <div className="flex flex-col">
      <Heading>{tr('Auslastung je Hub', 'Utilization per hub')}</Heading>
      <ul className="flex flex-col gap-2">
        {hubs.map((h) => {
          const pct = h.budget?.utilizationPct?.value;
          return (
            <li key={h.hub} className="flex flex-col gap-1">
              <div className="flex items-center justify-between gap-2">
                <bdi className="min-w-0 truncate text-xs text-muted" title={h.hub}>
                  {labels.get(h.hub) ?? hubIdTail(h.hub)}
                </bdi>
                {h.budget ? (
                  <QualifiedValue qualified={h.budget.utilizationPct} format={(v) => `${formatDecimal(v, 0)} %`} mono />
                ) : (
                  <span className="font-mono text-xs text-muted">—</span>
                )}
              </div>
              <div className="h-1.5 w-full overflow-hidden rounded-full bg-border">
                {typeof pct === 'number' && (
                  <div
                    className={pct > 100 ? 'h-full bg-error' : 'h-full bg-power'}
                    style={{ width: `${Math.min(Math.max(pct, 0), 100)}%` }}
                  />
                )}
              </div>
            </li>
          );
        })}
      </ul>
      <Foot>
        {tr('Aus angemeldeten Maxima gerechnet — keine Messung.', 'Calculated from declared maximums — not a measurement.')}
      </Foot>
    </div>
  );
}

export function TopTalkersTile() {
  const snapshot = useAppStore((s) => s.snapshot);
  const talkers = useTrafficStore((s) => s.topTalkers);
  const rows = useMemo(() => topTalkerRows(talkers, snapshot), [talkers, snapshot]);
  if (rows.length === 0) return <Muted>{NO_MEASUREMENTS()}</Muted>;
  return (
    <div className="flex flex-col">
      <Heading>{tr('Aktivste Geräte', 'Most active devices')}</Heading>
      <ul className="flex flex-col gap-2">
        {rows.map((r) => (
          <li key={r.deviceId} className="flex flex-col gap-1">
            <div className="flex items-center justify-between gap-2 text-xs">
              <bdi className="min-w-0 truncate">{r.name}</bdi>
              <span className="shrink-0 font-mono">{formatRate(r.bytesPerS)}</span>
            </div>
            <div className="h-1 w-full rounded-full bg-border">
              <div className="h-full rounded-full bg-traffic-rx" style={{ width: `${r.pct}%` }} />
            </div>
          </li>
        ))}
      </ul>
      <Foot>{tr('gemessen, im Verhältnis zum Spitzenwert', 'measured, relative to the peak value')}</Foot>
    </div>
  );
}

const TONE_CLASS: Record<EventTone, string> = {
  connected: 'border-dev-connected/60 text-dev-connected',
  disconnected: 'border-border text-text-secondary',
  reconnected: 'border-info/60 text-info',
  problem: 'border-error/60 text-error',
  neutral: 'border-border text-text-secondary',
};

export function RecentEventsTile() {
  const events = useEventStore((s) => s.events);
  const discarded = useEventStore((s) => s.discardedCount);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const labels = EVENT_KIND_LABELS();
  return (
    <div className="flex flex-col gap-1.5">
      <Heading>{tr('Letzte Ereignisse', 'Recent events')}</Heading>
      {events.length === 0 ? (
        <Muted>
          {tr(
            'Noch nichts passiert — Ereignisse entstehen beim An- und Abstecken.',
            'Nothing has happened yet — events appear when devices are plugged in or unplugged.',
          )}
        </Muted>
      ) : (
        <ul className="flex flex-col gap-1">
          {events.slice(0, 10).map((e) => (
            <li key={e.id} className="flex items-center gap-2 text-xs">
              <span className="shrink-0 font-mono text-muted">
                {new Date(e.timestampUtcMs).toLocaleTimeString(dateLocale(), {
                  hour: '2-digit',
                  minute: '2-digit',
                  second: '2-digit',
                })}
              </span>
              <bdi className="min-w-0 flex-1 truncate">{e.displayName}</bdi>
              <Badge toneClassName={TONE_CLASS[eventTone(e.kind)]}>{labels[e.kind] ?? e.kind}</Badge>
            </li>
          ))}
        </ul>
      )}
      {discarded > 0 && (
        <Muted>
          {tr(
            `${discarded} älteres Ereignis(se) hat der Sitzungspuffer verworfen.`,
            `The session buffer discarded ${discarded} older event(s).`,
          )}
        </Muted>
      )}
      <button
        type="button"
        className={linkClass}
        title={tr('Wechselt in die vollständige, durchsuchbare Ereignisliste', 'Switches to the complete, searchable event list')}
        onClick={() => setActiveView('events')}
      >
        {tr('Alle Ereignisse', 'All events')}
      </button>
    </div>
  );
}
