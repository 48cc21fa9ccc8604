import { tr } from '../../shell/i18n';
import { Button, EmptyState, Skeleton } from '../../widgets/widgets';

/** What the canvas's place shows before there is a topology: its placeholder, or why it could not be read. */
export function TopologyUnavailable({ failed, error, onRetry }: { failed: boolean; error: string | null; onRetry: () => void }) {
  return failed ? (
    <EmptyState
      tone="error"
      title={tr('Topologie konnte nicht gelesen werden', 'Topology could not be read')}
      description={error ?? tr('Unbekannter Fehler.', 'Unknown error.')}
      action={
        <Button
          size="sm"
          title={tr('Liest den Baum aus Controllern, Hubs und Ports neu ein', 'Rescans the tree of controllers, hubs and ports')}
          onClick={onRetry}
        >
          {tr('Erneut versuchen', 'Try again')}
        </Button>
      }
    />
  ) : (
    <Skeleton className="h-[24rem]" />
  );
}
