import type { ComponentProps } from 'react';
import { Clock, LoaderCircle } from 'lucide-react';
import { connectionLost } from '../../ipc/ipc';
import { tr } from '../../shell/i18n';
import { Button, EmptyState } from '../../widgets/widgets';

// What the recorded-devices card shows instead of its list: the read failed, nothing is
// recorded yet, the read is under way. Each is the card's one empty state with other words,
// so that going from one to the next changes the words of the same element.

type EmptyStateProps = ComponentProps<typeof EmptyState>;

export function readFailed(error: string | null, onRetry: () => void): EmptyStateProps {
  return {
    tone: 'error',
    title: tr('Die Chronik ließ sich nicht lesen', 'The history could not be read'),
    description: error ?? tr('Unbekannter Fehler.', 'Unknown error.'),
    action:
      connectionLost() !== null ? undefined : (
        <Button
          size="sm"
          title={tr('Liest die Chronik noch einmal aus der Datenbank', 'Reads the history from the database again')}
          onClick={onRetry}
        >
          {tr('Erneut versuchen', 'Try again')}
        </Button>
      ),
  };
}

export function nothingRecorded(): EmptyStateProps {
  return {
    icon: <Clock size={24} aria-hidden="true" />,
    title: tr('Noch nichts aufgezeichnet', 'Nothing recorded yet'),
    description: tr(
      'Die Chronik beginnt mit dem ersten Start: Jedes Gerät, das Kalvera von da an sieht, steht hier mit seinen Verbindungen.',
      'The history starts with the first launch: every device Kalvera sees from then on is listed here with its connections.',
    ),
  };
}

export function readingHistory(): EmptyStateProps {
  return {
    icon: <LoaderCircle size={24} className="animate-spin" aria-hidden="true" />,
    title: tr('Lese die Chronik …', 'Reading the history …'),
    description: tr(
      'Die aufgezeichneten Geräte werden aus der Datenbank gelesen.',
      'The recorded devices are being read from the database.',
    ),
  };
}
