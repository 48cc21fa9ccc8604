import { useEffect, useMemo, useState } from 'react';
import { RotateCcw } from 'lucide-react';
import { viewInfo } from '../../shell/views';
import { useAppStore } from '../../stores/appStore';
import { Button, EmptyState, ViewHeader } from '../../widgets/widgets';
import { ExportButton } from '../export/ExportButton';
import { CaptureTiersPanel } from './CaptureTiersPanel';
import { TopTalkersCard, TotalThroughputCard, TrafficDevicesTable } from './TrafficCards';
import { TrafficHistoryPanel } from './TrafficHistoryPanel';
import { buildNameMap, makeNameOf } from './series';
import { T } from './texts';
import { useTrafficStore } from './trafficStore';

const TRAFFIC_POLL_MS = 5000;

function Toggle({
  pressed,
  title,
  onClick,
  children,
}: {
  pressed: boolean;
  title: string;
  onClick: () => void;
  children: string;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      title={title}
      onClick={onClick}
      className={
        'h-7 rounded-sm border px-2.5 text-xs font-medium ' +
        (pressed ? 'border-primary bg-primary/10 text-primary' : 'border-border text-text-secondary hover:text-text-primary')
      }
    >
      {children}
    </button>
  );
}

// Each live card reads its own part of the store, so a frame redraws only what it changes.
function LiveTotal({ window }: { window: number }) {
  const series = useTrafficStore((s) => s.series);
  return <TotalThroughputCard series={series} window={window} />;
}

function LiveDevices({ nameOf }: { nameOf: (id: string) => string }) {
  const rows = useTrafficStore((s) => s.rows);
  const latest = useTrafficStore((s) => s.latest);
  return <TrafficDevicesTable rows={rows} latest={latest} nameOf={nameOf} />;
}

function LiveTalkers({ nameOf }: { nameOf: (id: string) => string }) {
  const talkers = useTrafficStore((s) => s.topTalkers);
  return <TopTalkersCard talkers={talkers} nameOf={nameOf} />;
}

/** Device names of the current snapshot, rebuilt only when the snapshot changes. */
function useNameOf(): (id: string) => string {
  const snapshot = useAppStore((s) => s.snapshot);
  return useMemo(() => makeNameOf(buildNameMap(snapshot)), [snapshot]);
}

export function TrafficView() {
  const info = viewInfo('traffic');
  const [mode, setMode] = useState<'live' | 'history'>('live');
  const [window, setWindow] = useState<60 | 300>(60);
  const nameOf = useNameOf();
  const error = useTrafficStore((s) => s.error);
  const capability = useTrafficStore((s) => s.capability);
  const capturing = useTrafficStore((s) => s.capturing);
  const capture = useTrafficStore((s) => s.capture);
  const { load, start, stop, resetTotals, requestTierB, stopTierB, showPcapSetup } = useTrafficStore.getState();

  useEffect(() => {
    void load();
    void start();
    const timer = setInterval(() => void load(), TRAFFIC_POLL_MS);
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [load, start, stop]);

  return (
    <section data-view="traffic" aria-label={info.label}>
      <ViewHeader
        title={info.label}
        description={T.viewDescription()}
        actions={
          <>
            <ExportButton kind="trafficReport" />
            <div className="flex items-center gap-1" role="group">
              <Toggle pressed={mode === 'live'} title={T.modeLiveTitle()} onClick={() => setMode('live')}>
                {T.modeLive()}
              </Toggle>
              <Toggle pressed={mode === 'history'} title={T.modeHistoryTitle()} onClick={() => setMode('history')}>
                {T.modeHistory()}
              </Toggle>
            </div>
            <span aria-hidden="true" className="mx-1 h-5 w-px bg-border" />
            {mode === 'live' && (
              <div className="flex items-center gap-1" role="group">
                <Toggle pressed={window === 60} title={T.windowTitle()} onClick={() => setWindow(60)}>
                  60 s
                </Toggle>
                <Toggle pressed={window === 300} title={T.windowTitle()} onClick={() => setWindow(300)}>
                  5 min
                </Toggle>
              </div>
            )}
            <Button variant="ghost" size="sm" title={T.resetTotalsTitle()} onClick={() => void resetTotals(null)}>
              <RotateCcw size={14} aria-hidden="true" />
              {T.resetTotals()}
            </Button>
          </>
        }
      />
      {error !== null && (
        <div className="mb-4">
          <EmptyState tone="error" title={T.errorTitle()} description={error} />
        </div>
      )}
      <CaptureTiersPanel
        capability={capability}
        capturing={capturing}
        capture={capture}
        requestTierB={requestTierB}
        stopTierB={stopTierB}
        showPcapSetup={showPcapSetup}
      />
      {mode === 'history' ? (
        <TrafficHistoryPanel nameOf={nameOf} />
      ) : (
        <div className="flex flex-col gap-4 @container">
          <LiveTotal window={window} />
          <div className="grid grid-cols-1 gap-4 @5xl:grid-cols-3">
            <div className="min-w-0 @5xl:col-span-2">
              <LiveDevices nameOf={nameOf} />
            </div>
            <LiveTalkers nameOf={nameOf} />
          </div>
        </div>
      )}
    </section>
  );
}
