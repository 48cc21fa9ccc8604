import { useEffect, useMemo, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { tr } from '../shell/i18n';
import { VIEWS } from '../shell/views';
import { useAppStore } from '../stores/appStore';
import { useDevicesStore } from '../views/devices/devicesStore';
import { useExportStore } from '../views/export/exportStore';
import { KIND_LABELS, REPORT_KINDS } from '../views/export/reports';
import { useManualStore } from '../views/manual/manualStore';
import { ModalDialog } from '../widgets/dialog';
import { hex4, portText } from '../widgets/format';
import { KeyCombo, SearchField } from '../widgets/widgets';
import { rankMatches } from './fuzzy';
import type { FlatDeviceRow as DeviceRow } from '../shell/wire.gen';

type PaletteGroup = 'views' | 'actions' | 'devices';

interface PaletteEntry {
  id: string;
  group: PaletteGroup;
  label: string;
  hint: string;
  keywords?: string;
  run: () => void;
}

export const entryText = (e: PaletteEntry): string => `${e.label} ${e.hint} ${e.keywords ?? ''}`;

export function buildPaletteEntries(rows: DeviceRow[]): PaletteEntry[] {
  const app = useAppStore.getState();
  const entries: PaletteEntry[] = VIEWS().map((v) => ({
    id: `view:${v.id}`,
    group: 'views',
    label: tr(`Gehe zu ${v.label}`, `Go to ${v.label}`),
    hint: v.description,
    run: () => useAppStore.getState().setActiveView(v.id),
  }));
  entries.push(
    {
      id: 'action:rescan',
      group: 'actions',
      label: tr('Bus neu einlesen', 'Rescan bus'),
      hint: tr('Vollständigen Topologie-Scan auslösen', 'Run a full topology scan'),
      run: () => void app.rescan(),
    },
    {
      id: 'action:manual',
      group: 'actions',
      label: tr('Handbuch öffnen', 'Open manual'),
      hint: tr(
        'Eine Seite je Ansicht, dazu Datenherkunft, Rechte und Ablageorte (F1)',
        'One page per view, plus data sources, permissions and storage locations (F1)',
      ),
      run: () => useManualStore.getState().open('start'),
    },
    {
      id: 'action:theme',
      group: 'actions',
      label: tr('Design wechseln', 'Switch theme'),
      hint: tr('Zwischen dunkel und hell umschalten', 'Toggle between dark and light'),
      run: () => useAppStore.getState().toggleTheme(),
    },
  );
  const labels = KIND_LABELS();
  for (const kind of REPORT_KINDS) {
    entries.push({
      id: `action:export:${kind}`,
      group: 'actions',
      label: tr(`Exportieren: ${labels[kind]}`, `Export: ${labels[kind]}`),
      hint: tr('Öffnet den Export-Dialog mit diesem Bericht', 'Opens the export dialog with this report'),
      run: () => useExportStore.getState().openDialog(kind),
    });
  }
  for (const row of rows) {
    const d = row.device;
    const hint = [
      `${hex4(d.vid)}:${hex4(d.pid)}`,
      row.vendorName ?? '',
      d.serialNumber ?? '',
      row.portKey ? portText(row.portKey) : '',
    ]
      .filter((p) => p !== '')
      .join(' · ');
    entries.push({
      id: `device:${d.stableId}`,
      group: 'devices',
      label: row.displayName,
      hint,
      keywords: d.instanceId ?? undefined,
      run: () => {
        const s = useAppStore.getState();
        s.setActiveView('devices');
        s.selectDevice(d.stableId);
      },
    });
  }
  return entries;
}

const LIST_HEIGHT = 320;
const ENTRY_HEIGHT = 32;
const HEADING_HEIGHT = 28;

const GROUP_LABELS = (): Record<PaletteGroup, string> => ({
  views: tr('Ansichten', 'Views'),
  actions: tr('Aktionen', 'Actions'),
  devices: tr('Geräte', 'Devices'),
});

export function CommandPalette() {
  const open = useAppStore((s) => s.paletteOpen);
  const setPaletteOpen = useAppStore((s) => s.setPaletteOpen);
  const rows = useDevicesStore((s) => s.rows);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLUListElement | null>(null);
  const close = () => setPaletteOpen(false);

  const entries = useMemo(() => buildPaletteEntries(rows), [rows]);
  const matches = useMemo(() => rankMatches(entries, query, entryText), [entries, query]);

  // With every device of a large bus the list is long: only the entries in sight are drawn.
  const startsGroup = (i: number) => i === 0 || matches[i - 1].group !== matches[i].group;
  const virtualizer = useVirtualizer({
    count: matches.length,
    getScrollElement: () => listRef.current,
    estimateSize: (i) => ENTRY_HEIGHT + (startsGroup(i) ? HEADING_HEIGHT : 0),
    overscan: 8,
    initialRect: { width: 640, height: LIST_HEIGHT },
    getItemKey: (i) => matches[i]?.id ?? i,
  });

  useEffect(() => setSelected(0), [query, open]);
  useEffect(() => {
    if (!open) setQuery('');
  }, [open]);
  useEffect(() => {
    if (open && selected < matches.length) virtualizer.scrollToIndex(selected, { align: 'auto' });
  }, [selected, open, matches.length, virtualizer]);

  if (!open) return null;

  const runEntry = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    close();
    entry.run();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (matches.length === 0) return;
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setSelected((i) => (i + 1) % matches.length);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected((i) => (i - 1 + matches.length) % matches.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      runEntry(matches[selected]);
    }
  };

  const groups = GROUP_LABELS();
  const items = virtualizer.getVirtualItems();
  return (
    <ModalDialog
      onClose={close}
      dismissOn="mousedown"
      overlayClassName="z-40 bg-black/40"
      aria-label={tr('Befehlspalette', 'Command palette')}
      onKeyDown={onKeyDown}
      style={{ top: '12vh' }}
      className="absolute left-1/2 w-[640px] max-w-[90vw] -translate-x-1/2 rounded-lg border border-border bg-surface p-3 shadow-2"
    >
      <SearchField
        value={query}
        onValueChange={setQuery}
        label={tr('Befehl oder Ansicht suchen', 'Search for a command or view')}
        placeholder={tr('Springen zu, Aktion ausführen…', 'Go to, run an action…')}
        autoFocus
      />
      <ul ref={listRef} role="listbox" className="mt-2 overflow-y-auto" style={{ maxHeight: LIST_HEIGHT }}>
        {matches.length === 0 && (
          <li className="px-2 py-3 text-sm text-muted">{tr(`Kein Treffer für „${query}"`, `No match for "${query}"`)}</li>
        )}
        {items.length > 0 && <li aria-hidden="true" style={{ height: items[0].start }} />}
        {items.map(({ index: i, key }) => {
          const entry = matches[i];
          return (
            <li key={key} data-index={i} ref={virtualizer.measureElement}>
              {startsGroup(i) && (
                <div className="px-2 pb-1 pt-2 text-[11px] font-medium uppercase tracking-wide text-muted">
                  {groups[entry.group]}
                </div>
              )}
              <div
                role="option"
                aria-selected={i === selected}
                aria-setsize={matches.length}
                aria-posinset={i + 1}
                data-entry={entry.id}
                onMouseMove={() => setSelected(i)}
                onClick={() => runEntry(entry)}
                className={`flex cursor-pointer items-center justify-between gap-3 rounded-sm px-2 py-1.5 text-sm ${
                  i === selected ? 'bg-surface-elevated text-text-primary' : 'text-text-secondary'
                }`}
              >
                <span className="truncate">{entry.label}</span>
                <span className="truncate text-xs text-muted">{entry.hint}</span>
              </div>
            </li>
          );
        })}
        {items.length > 0 && (
          <li aria-hidden="true" style={{ height: virtualizer.getTotalSize() - items[items.length - 1].end }} />
        )}
      </ul>
      <div className="mt-2 flex items-center gap-4 border-t border-border pt-2 text-[11px] text-muted">
        <span className="inline-flex items-center gap-1">
          <KeyCombo keys={['↑', '↓']} /> {tr('Navigieren', 'Navigate')}
        </span>
        <span className="inline-flex items-center gap-1">
          <KeyCombo keys={['Enter']} /> {tr('Ausführen', 'Run')}
        </span>
        <span className="inline-flex items-center gap-1">
          <KeyCombo keys={['Esc']} /> {tr('Schließen', 'Close')}
        </span>
      </div>
    </ModalDialog>
  );
}
