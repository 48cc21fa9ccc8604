import { Fragment, useMemo, useState } from 'react';
import { X } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { deviceDisplayName } from '../../../widgets/format';
import { Button, Card } from '../../../widgets/widgets';
import { COMPARE_GROUPS, COMPARE_ROWS, GROUP_LABELS, compareDevices } from './model';
import type { FlatDeviceRow } from '../../../shell/wire.gen';

export function ComparePanel({
  rows,
  onRemove,
  onClose,
}: {
  rows: FlatDeviceRow[];
  onRemove: (stableId: string) => void;
  onClose: () => void;
}) {
  const [onlyDiffs, setOnlyDiffs] = useState(false);
  const compared = useMemo(() => compareDevices(rows), [rows]);
  const differing = compared.filter((c) => c.differs).length;
  const groups = GROUP_LABELS();
  const n = rows.length;

  return (
    <Card
      className="mb-3"
      title={tr(`Vergleich von ${n} Geräten`, `Comparison of ${n} devices`)}
      actions={
        <>
          <label
            className="flex items-center gap-1 text-xs"
            title={tr('Blendet Zeilen aus, in denen alle Geräte dasselbe sagen', 'Hides rows in which all devices agree')}
          >
            <input type="checkbox" checked={onlyDiffs} onChange={(e) => setOnlyDiffs(e.target.checked)} />
            {tr('Nur Unterschiede', 'Differences only')}
          </label>
          <Button
            size="sm"
            title={tr('Schließt den Vergleich; die Auswahl bleibt bestehen', 'Closes the comparison; the selection is kept')}
            onClick={onClose}
          >
            {tr('Schließen', 'Close')}
          </Button>
        </>
      }
    >
      <div data-compare-panel="">
        <p className="mb-3 text-xs text-text-secondary">
          {differing === 0
            ? tr(
                'Die Geräte unterscheiden sich in keiner verglichenen Angabe.',
                'The devices do not differ in any compared field.',
              )
            : tr(
                `${differing} von ${COMPARE_ROWS.length} Angaben unterscheiden sich.`,
                `${differing} of ${COMPARE_ROWS.length} fields differ.`,
              )}{' '}
          {tr(
            'Stabile Kennung und Instance-ID werden nicht verglichen: Sie sind bei zwei Geräten immer verschieden.',
            'Stable ID and instance ID are not compared: they always differ between two devices.',
          )}
        </p>
        {onlyDiffs && differing === 0 ? (
          <p className="text-sm text-text-secondary">
            {tr(
              'Keine Unterschiede — mit ausgeschaltetem Filter stehen alle Angaben da.',
              'No differences — with the filter off, all fields are shown.',
            )}
          </p>
        ) : (
          <div className="overflow-x-auto">
            <table className="text-xs">
              <thead>
                <tr>
                  <th className="px-2 py-1 text-left text-text-secondary">{tr('Angabe', 'Field')}</th>
                  {rows.map((r) => {
                    const name = r.displayName || deviceDisplayName(r.device);
                    return (
                      <th key={r.device.stableId} className="px-2 py-1 text-left">
                        <span className="flex items-center gap-1">
                          <span className="block max-w-[12rem] truncate" title={name}>
                            {name}
                          </span>
                          <button
                            type="button"
                            aria-label={tr(`${name} aus dem Vergleich nehmen`, `Remove ${name} from the comparison`)}
                            title={tr('Nimmt diese Spalte aus dem Vergleich', 'Removes this column from the comparison')}
                            onClick={() => onRemove(r.device.stableId)}
                            className="rounded-sm p-0.5 text-text-secondary hover:bg-surface-elevated"
                          >
                            <X size={12} aria-hidden="true" />
                          </button>
                        </span>
                      </th>
                    );
                  })}
                </tr>
              </thead>
              <tbody>
                {COMPARE_GROUPS.map((group) => {
                  const members = compared.filter((c) => c.row.group === group && (!onlyDiffs || c.differs));
                  if (members.length === 0) return null;
                  return (
                    <Fragment key={group}>
                      <tr>
                        <th colSpan={n + 1} className="px-2 pt-3 pb-1 text-left text-[10px] uppercase text-text-secondary">
                          {groups[group]}
                        </th>
                      </tr>
                      {members.map((c) => (
                        <tr
                          key={c.row.label()}
                          data-differs={c.differs ? '' : undefined}
                          className={c.differs ? 'border-l-2 border-warning' : 'border-l-2 border-transparent'}
                        >
                          <td className="px-2 py-1 whitespace-nowrap">
                            {c.row.label()}
                            {c.differs && (
                              <span className="ml-1 text-warning" title={tr('unterscheidet sich', 'differs')}>
                                ≠
                              </span>
                            )}
                          </td>
                          {c.texts.map((t, i) => (
                            <td key={i} className={t === '—' ? 'px-2 py-1 font-mono text-text-secondary' : 'px-2 py-1 font-mono'}>
                              {t}
                            </td>
                          ))}
                        </tr>
                      ))}
                    </Fragment>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </Card>
  );
}
