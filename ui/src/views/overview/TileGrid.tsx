import { useEffect, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { ArrowLeft, ArrowRight, Eye, EyeOff, GripVertical } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { observeWidth } from '../traffic';
import { useGrowingCount } from '../../widgets/progressive';
import { IconButton } from '../../widgets/widgets';
import {
  gridColumns,
  moveTile,
  sameLayout,
  tileTitle,
  tileWidth,
  toggleTileHidden,
  type OverviewLayout,
  type TileId,
} from './layout';

/**
 * Tiles drawn with the grid's first frame, and as many more each frame after: the overview is on
 * screen without waiting for every tile, and no frame draws all of them at once.
 */
const TILES_PER_FRAME = 3;

/**
 * The tiles in a grid that follows its own width. While configuring, each tile has a bar with a
 * grip, arrows and an eye. A drag shows every step at once and reports the layout to be saved
 * when the pointer is released; arrows and the eye report a layout to be saved at once.
 */
export function TileGrid({
  layout,
  renderTile,
  configuring,
  onChange,
}: {
  layout: OverviewLayout;
  renderTile: (id: TileId) => ReactNode;
  configuring: boolean;
  onChange: (next: OverviewLayout, save: boolean) => void;
}) {
  const gridRef = useRef<HTMLDivElement | null>(null);
  const [columns, setColumns] = useState<1 | 2 | 12>(12);
  const [dragging, setDragging] = useState<TileId | null>(null);
  const dragStart = useRef<OverviewLayout | null>(null);
  const latest = useRef(layout);
  latest.current = layout;

  // The width comes with the layout of the frame the grid first appears in; a grid narrower than
  // the default is drawn anew before that frame is painted.
  useEffect(() => {
    const el = gridRef.current;
    if (!el) return;
    return observeWidth(el, (w) => flushSync(() => setColumns(gridColumns(w))), { now: true });
  }, []);

  useEffect(() => {
    if (dragging === null) return;
    const end = () => {
      const start = dragStart.current;
      dragStart.current = null;
      setDragging(null);
      if (start && !sameLayout(start, latest.current)) onChange(latest.current, true);
    };
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  }, [dragging, onChange]);

  const visible = configuring ? layout.order : layout.order.filter((id) => !layout.hidden.includes(id));
  const drawn = useGrowingCount(visible.length, TILES_PER_FRAME);

  return (
    <div
      ref={gridRef}
      data-testid="tile-grid"
      className="grid gap-3"
      style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
    >
      {visible.slice(0, drawn).map((id) => {
        const title = tileTitle(id);
        const hidden = layout.hidden.includes(id);
        const index = layout.order.indexOf(id);
        const span = columns === 12 ? tileWidth(id) : 1;
        return (
          <section
            key={id}
            data-tile={id}
            aria-label={title}
            onPointerEnter={() => {
              if (dragging !== null && dragging !== id) {
                // noted at once: the release may come before the grid has drawn this step
                latest.current = moveTile(latest.current, dragging, latest.current.order.indexOf(id));
                onChange(latest.current, false);
              }
            }}
            className={[
              'min-w-0 rounded-md border bg-surface p-4',
              dragging === id ? 'border-primary' : 'border-border',
              configuring && hidden ? 'border-dashed opacity-60' : '',
            ].join(' ')}
            style={{ gridColumn: `span ${span} / span ${span}` }}
          >
            {configuring && (
              <div className="mb-3 flex items-center gap-1 border-b border-border pb-2">
                <IconButton
                  label={tr(`${title} verschieben`, `Move ${title}`)}
                  hint={tr('Zum Umsortieren ziehen', 'Drag to reorder')}
                  className="cursor-grab touch-none"
                  onPointerDown={(e) => {
                    e.preventDefault();
                    dragStart.current = latest.current;
                    setDragging(id);
                  }}
                >
                  <GripVertical size={14} aria-hidden="true" />
                </IconButton>
                <span className="min-w-0 flex-1 truncate text-xs text-text-secondary">{title}</span>
                <IconButton
                  label={tr(`${title} nach vorn`, `Move ${title} forward`)}
                  hint={tr('Eine Position nach vorn', 'Move one position forward')}
                  onClick={() => onChange(moveTile(layout, id, index - 1), true)}
                >
                  <ArrowLeft size={14} aria-hidden="true" />
                </IconButton>
                <IconButton
                  label={tr(`${title} nach hinten`, `Move ${title} backward`)}
                  hint={tr('Eine Position nach hinten', 'Move one position backward')}
                  onClick={() => onChange(moveTile(layout, id, index + 1), true)}
                >
                  <ArrowRight size={14} aria-hidden="true" />
                </IconButton>
                {hidden ? (
                  <IconButton
                    label={tr(`${title} einblenden`, `Show ${title}`)}
                    hint={tr('Kachel wieder in die Übersicht aufnehmen', 'Add the tile back to the overview')}
                    onClick={() => onChange(toggleTileHidden(layout, id), true)}
                  >
                    <Eye size={14} aria-hidden="true" />
                  </IconButton>
                ) : (
                  <IconButton
                    label={tr(`${title} ausblenden`, `Hide ${title}`)}
                    hint={tr(
                      'Kachel aus der Übersicht nehmen; die Daten bleiben erhalten',
                      'Remove the tile from the overview; the data is kept',
                    )}
                    onClick={() => onChange(toggleTileHidden(layout, id), true)}
                  >
                    <EyeOff size={14} aria-hidden="true" />
                  </IconButton>
                )}
              </div>
            )}
            {configuring && hidden ? (
              <p className="text-xs text-muted">
                {tr('Ausgeblendet — mit dem Augensymbol wieder einblenden.', 'Hidden — use the eye icon to show it again.')}
              </p>
            ) : (
              renderTile(id)
            )}
          </section>
        );
      })}
    </div>
  );
}
