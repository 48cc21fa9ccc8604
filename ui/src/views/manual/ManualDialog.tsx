import { useLayoutEffect, useMemo, useRef } from 'react';
import { FileDown, X } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { ModalDialog } from '../../widgets/dialog';
import { Button, IconButton } from '../../widgets/widgets';
import { ManualBlock } from './ManualBlock';
import { useManualPdf } from './manualPdf';
import { useManualStore } from './manualStore';
import { MANUAL_NAV, type ManualPage } from './model';
import { MANUAL_PAGES } from './pages';
import { FOLDER_LINE, MANUAL_TITLE, filesFolder, makerCredit } from './texts';
import { cx } from '../../widgets/cx';

/** The manual window: navigation on the left, the open page on the right. */
export function ManualDialog({ pages: given }: { pages?: ManualPage[] }) {
  const isOpen = useManualStore((s) => s.isOpen);
  const pageId = useManualStore((s) => s.page);
  const setPage = useManualStore((s) => s.setPage);
  const close = useManualStore((s) => s.close);
  const busy = useManualPdf((s) => s.busy);
  const error = useManualPdf((s) => s.error);
  const write = useManualPdf((s) => s.write);
  const version = useAppStore((s) => s.appInfo?.version || null);
  const configPath = useConfigStore((s) => s.path);
  const pages = useMemo(() => given ?? MANUAL_PAGES(), [given]);
  const scroller = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    if (isOpen && scroller.current) scroller.current.scrollTop = 0;
  }, [isOpen, pageId]);

  if (!isOpen) return null;

  const page = pages.find((p) => p.id === pageId);
  const folder = filesFolder(configPath);
  const folderLine = FOLDER_LINE();

  return (
    <ModalDialog
      onClose={close}
      overlayClassName="z-50 flex items-start justify-center bg-black/50 px-4 py-8"
      aria-labelledby="manual-dialog-title"
      data-manual-dialog=""
      data-manual-page={pageId}
      className="flex max-h-full w-full max-w-[56rem] flex-col overflow-hidden rounded-lg border border-border bg-surface text-text-primary shadow-2"
    >
      <header className="flex items-start justify-between gap-3 border-b border-border px-5 py-3">
        <div className="min-w-0">
          <h2 id="manual-dialog-title" className="text-base font-semibold">
            {MANUAL_TITLE()}
          </h2>
          <p className="text-xs text-text-secondary">
            {tr(
              'Jede Ansicht hat ihre Seite. F1 schlägt die zur offenen Ansicht auf.',
              'Every view has its own page. F1 opens the one for the current view.',
            )}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <Button
            size="sm"
            disabled={busy}
            title={tr(
              'Schreibt das ganze Handbuch als PDF in den Datenordner und übergibt es dem Betriebssystem',
              'Writes the whole manual as a PDF to the data folder and hands it to the operating system',
            )}
            onClick={() => void write()}
          >
            <FileDown size={14} aria-hidden="true" />
            {busy ? tr('Wird erzeugt …', 'Generating …') : tr('Als PDF öffnen', 'Open as PDF')}
          </Button>
          <IconButton
            label={tr('Handbuch schließen', 'Close manual')}
            hint={tr('Schließt das Handbuch (Esc)', 'Closes the manual (Esc)')}
            onClick={close}
          >
            <X size={16} aria-hidden="true" />
          </IconButton>
        </div>
      </header>
      {error !== null && (
        <p role="alert" className="border-b border-border px-5 py-2 text-xs text-error">
          {tr('Das PDF ist nicht entstanden: ', 'The PDF could not be created: ')}
          {error}
        </p>
      )}
      <div className="flex min-h-0 flex-1">
        <nav
          aria-label={tr('Seiten des Handbuchs', 'Pages of the manual')}
          className="w-[12rem] shrink-0 overflow-y-auto border-r border-border px-2 py-3"
        >
          {MANUAL_NAV().map((group) => (
            <div key={group.title} className="mb-3">
              <p className="mb-1 px-2 text-[10px] font-semibold uppercase tracking-wide text-muted">{group.title}</p>
              {group.pages.map((id) => {
                const entry = pages.find((p) => p.id === id);
                const current = id === pageId;
                return (
                  <button
                    key={id}
                    type="button"
                    data-manual-nav={id}
                    aria-current={current ? 'page' : undefined}
                    title={entry?.intro}
                    onClick={() => setPage(id)}
                    className={cx(
                      'block w-full rounded-sm px-2 py-1 text-left text-xs leading-snug',
                      current
                        ? 'bg-surface-elevated font-medium text-text-primary'
                        : 'text-text-secondary hover:bg-surface-elevated hover:text-text-primary',
                    )}
                  >
                    {entry?.title ?? id}
                  </button>
                );
              })}
            </div>
          ))}
        </nav>
        <div
          ref={scroller}
          data-manual-content=""
          className="min-w-0 flex-1 overflow-y-auto px-6 py-4 text-[11px] leading-relaxed"
        >
          {page && (
            <article>
              <h3 className="text-lg font-semibold">{page.title}</h3>
              <p className="mb-3 text-text-secondary">{page.intro}</p>
              {page.sections.map((section, i) => (
                <section key={i} className="mb-4">
                  <h4 className="mb-1.5 text-sm font-semibold">{section.title}</h4>
                  <div className="space-y-2">
                    {section.blocks.map((block, j) => (
                      <ManualBlock key={j} block={block} />
                    ))}
                  </div>
                </section>
              ))}
              {page.id === 'files' && folder !== null && (
                <p data-manual-folder="" className="text-text-secondary">
                  {folderLine.before}
                  <code className="font-mono text-text-primary">{folder}</code>
                  {folderLine.after}
                </p>
              )}
            </article>
          )}
        </div>
      </div>
      <footer className="border-t border-border px-5 py-2 text-[11px] text-muted">
        Kalvera · {version ?? '—'} · {makerCredit()}
      </footer>
    </ModalDialog>
  );
}
