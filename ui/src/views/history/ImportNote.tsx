import { tr } from '../../shell/i18n';
import { NOT_ON_MACOS } from '../../shell/platform';

/** Why earlier connections cannot be read in on this system. */
export function ImportNote() {
  return (
    <p className="mt-4 text-xs text-muted">
      {tr('Frühere Verbindungen einlesen', 'Import earlier connections')}: {NOT_ON_MACOS()}{' '}
      {tr(
        'macOS führt kein Verzeichnis der Geräte, die vor dem ersten Start von Kalvera angeschlossen waren.',
        'macOS keeps no record of devices that were connected before Kalvera was first started.',
      )}
    </p>
  );
}
