import { CircleQuestionMark, RefreshCw, Search } from 'lucide-react';
import { tr } from '../shell/i18n';
import { viewInfo } from '../shell/views';
import { useAppStore } from '../stores/appStore';
import { useManualStore } from '../views/manual/manualStore';
import { IconButton, KeyCombo } from '../widgets/widgets';

export function HeaderBar() {
  const activeView = useAppStore((s) => s.activeView);
  const busy = useAppStore((s) => s.rescanning || s.loadState === 'loading');
  const rescan = useAppStore((s) => s.rescan);
  const setPaletteOpen = useAppStore((s) => s.setPaletteOpen);
  const openManual = useManualStore((s) => s.open);
  return (
    <header className="flex h-12 shrink-0 items-center justify-between gap-3 border-b border-border px-5">
      <h1 className="truncate text-base font-semibold">{viewInfo(activeView).label}</h1>
      <div className="flex items-center gap-2">
        <button
          type="button"
          onClick={() => setPaletteOpen(true)}
          title={tr('Durchsucht Ansichten, Berichte und angeschlossene Geräte', 'Searches views, reports and connected devices')}
          className="flex h-8 w-[320px] items-center gap-2 rounded-sm border border-border bg-bg px-2 text-left text-sm text-muted hover:border-border-strong"
        >
          <Search size={14} aria-hidden="true" />
          <span className="flex-1 truncate">{tr('Geräte und Aktionen suchen…', 'Search devices and actions…')}</span>
          <KeyCombo keys={['Strg', 'K']} />
        </button>
        <IconButton
          label={tr('Bus neu einlesen', 'Rescan bus')}
          hint={tr(
            'Liest Controller, Hubs und Geräte vollständig neu ein (F5)',
            'Rereads controllers, hubs and devices in full (F5)',
          )}
          disabled={busy}
          onClick={() => void rescan()}
        >
          <RefreshCw size={16} className={busy ? 'animate-spin' : undefined} />
        </IconButton>
        <IconButton
          label={tr('Handbuch', 'Manual')}
          hint={tr(
            'Hilfe zur offenen Ansicht, dazu Datenherkunft, Rechte und Ablageorte (F1)',
            'Help for the open view, plus data sources, permissions and storage locations (F1)',
          )}
          onClick={() => openManual(activeView)}
        >
          <CircleQuestionMark size={16} />
        </IconButton>
      </div>
    </header>
  );
}
