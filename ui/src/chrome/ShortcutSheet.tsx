import { X } from 'lucide-react';
import { tr } from '../shell/i18n';
import { SHORTCUT_GROUPS, SHORTCUTS } from '../shell/shortcuts';
import { ModalDialog } from '../widgets/dialog';
import { KeyCombo } from '../widgets/widgets';

export function ShortcutSheet({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  const title = tr('Tastaturkürzel', 'Keyboard shortcuts');
  const shortcuts = SHORTCUTS();
  return (
    <ModalDialog
      onClose={onClose}
      dismissOn="mousedown"
      overlayClassName="z-40 flex items-start justify-center bg-black/50 p-6 pt-[10vh]"
      aria-label={title}
      className="max-h-full w-full max-w-[32rem] overflow-y-auto rounded-lg border border-border bg-surface p-4 shadow-2"
    >
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-base font-semibold">{title}</h2>
        <button
          type="button"
          aria-label={tr('Schließen', 'Close')}
          title={tr('Schließt die Übersicht (Esc)', 'Closes this overview (Esc)')}
          onClick={onClose}
          className="inline-flex h-7 w-7 items-center justify-center rounded-sm text-text-secondary hover:text-text-primary"
        >
          <X size={16} />
        </button>
      </div>
      {SHORTCUT_GROUPS().map((group) => (
        <section key={group.id} className="mb-3">
          <h3 className="mb-1 text-xs font-medium text-text-secondary">{group.label}</h3>
          <dl className="grid grid-cols-[9rem_1fr] gap-x-3 gap-y-1 text-sm">
            {shortcuts
              .filter((s) => s.group === group.id)
              .map((s) => (
                <div key={s.description} className="contents">
                  <dt>
                    <KeyCombo keys={s.keys} />
                  </dt>
                  <dd>{s.description}</dd>
                </div>
              ))}
          </dl>
        </section>
      ))}
      <p className="mt-2 text-xs text-muted">
        {tr(
          'Jede Ansicht ist über die Seitenleiste, die Befehlspalette und ein Kürzel erreichbar. Alle Flächen lassen sich ohne Maus bedienen.',
          'Every view can be reached through the sidebar, the command palette and a shortcut. All surfaces can be used without a mouse.',
        )}
      </p>
    </ModalDialog>
  );
}
