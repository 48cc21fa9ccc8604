import { Suspense } from 'react';
import { X } from 'lucide-react';
import { connectionLost } from '../ipc/ipc';
import { lostConnectionSentence } from '../shell/errors';
import { tr } from '../shell/i18n';
import { useAppStore } from '../stores/appStore';
import { VIEW_COMPONENTS } from '../views/viewComponents';
import { Button, EmptyState, IconButton, Skeleton, ViewErrorBoundary } from '../widgets/widgets';
import { ViewFrame } from './ViewFrame';

/** Shown while a view's code is fetched on its first visit. */
function ViewLoading() {
  return (
    <div className="flex flex-col gap-4" aria-busy="true">
      <Skeleton className="h-6 w-48" />
      <Skeleton className="h-24" rows={3} />
    </div>
  );
}

export function ViewArea() {
  const snapshot = useAppStore((s) => s.snapshot);
  const loadState = useAppStore((s) => s.loadState);
  const error = useAppStore((s) => s.error);
  const rescanError = useAppStore((s) => s.rescanError);
  const activeView = useAppStore((s) => s.activeView);
  const loadSnapshot = useAppStore((s) => s.loadSnapshot);
  const dismissRescanError = useAppStore((s) => s.dismissRescanError);
  const connection = useAppStore((s) => s.connection);

  if (connection !== null) {
    // Said once, here and in the status bar, in place of the view and whatever
    // its requests failed with; the page keeps trying and takes the program up
    // again by itself.
    return (
      <EmptyState
        tone="error"
        title={tr('Keine Verbindung zu Kalvera', 'No connection to Kalvera')}
        description={lostConnectionSentence(connection)}
      />
    );
  }
  if (snapshot === null && loadState === 'error') {
    // A page whose program restarted, ends or is gone says so and offers no retry that cannot work.
    const lost = connectionLost() !== null;
    return (
      <EmptyState
        tone="error"
        title={
          lost
            ? tr('Keine Verbindung zu Kalvera', 'No connection to Kalvera')
            : tr('Der Bus konnte nicht gelesen werden', 'The bus could not be read')
        }
        description={error ?? tr('Unbekannter Fehler beim Lesen der Topologie.', 'Unknown error while reading the topology.')}
        action={
          lost ? undefined : (
            <Button
              size="sm"
              title={tr('Liest Controller, Hubs und Geräte noch einmal ein', 'Rereads controllers, hubs and devices')}
              onClick={() => void loadSnapshot()}
            >
              {tr('Erneut versuchen', 'Try again')}
            </Button>
          )
        }
      />
    );
  }
  if (snapshot === null) {
    return (
      <div className="flex flex-col gap-4">
        <Skeleton className="h-6 w-48" />
        <Skeleton className="h-24" rows={3} />
      </div>
    );
  }

  const View = VIEW_COMPONENTS[activeView];
  return (
    <>
      {rescanError && (
        <div
          role="alert"
          className="mb-4 flex items-start justify-between gap-3 rounded-md border border-error/40 bg-error/5 p-3"
        >
          <div>
            <div className="text-sm font-medium text-error">
              {tr('Der Bus konnte nicht neu eingelesen werden', 'The bus could not be rescanned')}
            </div>
            <div className="text-xs text-text-secondary">
              {rescanError} {tr('Angezeigt wird weiter der letzte gültige Stand.', 'The last valid state is still shown.')}
            </div>
          </div>
          <IconButton
            label={tr('Hinweis schließen', 'Dismiss notice')}
            hint={tr(
              'Blendet die Fehlermeldung aus; der angezeigte Stand bleibt',
              'Hides the error message; the displayed state stays',
            )}
            onClick={dismissRescanError}
          >
            <X size={16} />
          </IconButton>
        </div>
      )}
      <ViewErrorBoundary
        resetKey={activeView}
        title={tr('Diese Ansicht konnte nicht angezeigt werden', 'This view could not be displayed')}
      >
        <ViewFrame view={activeView}>
          <Suspense fallback={<ViewLoading />}>
            <View />
          </Suspense>
        </ViewFrame>
      </ViewErrorBoundary>
    </>
  );
}
