// The menu of device actions that opens at a row or at the detail pane: the actions the
// device offers, then marking it a favourite and giving it a name of its own.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { Pencil, Star } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import { ACTION_IDS, isFavorite, useDeviceActionsStore } from './actionsStore';
import { ACTION_LABELS, actionItemTooltip, isEnabled, placeMenu } from './texts';
import { cx } from '../../../widgets/cx';
import type { ActionCapabilities, ActionId } from '../../../shell/wire.gen';

export interface MenuTarget {
  deviceId: string;
  deviceName: string;
  x: number;
  y: number;
  returnFocus: HTMLElement | null;
}

type MenuRef = { current: HTMLDivElement | null };
type MenuPlace = { left: number; top: number };

/** The items of the menu that can be chosen now. */
function enabledItems(menu: HTMLDivElement | null): HTMLElement[] {
  return Array.from(menu?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []).filter(
    (el) => el.getAttribute('aria-disabled') !== 'true',
  );
}

/** Where the menu stands: at the pointer, moved inside the window; null until it is measured. */
function useMenuPlace(menuRef: MenuRef, x: number, y: number, caps: unknown, capsError: unknown) {
  const [pos, setPos] = useState<MenuPlace | null>(null);
  useLayoutEffect(() => {
    const el = menuRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(x, y, { width: r.width, height: r.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [menuRef, x, y, caps, capsError]);
  return pos;
}

// The first enabled item takes the focus; when the capabilities arrive while it still
// rests there, the focus moves to the new first enabled item.
function useFocusFirstItem(menuRef: MenuRef, pos: MenuPlace | null, caps: unknown, capsError: unknown) {
  const autoFocused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (pos === null) return; // not yet placed
    const first = enabledItems(menuRef.current)[0] ?? null;
    const active = document.activeElement;
    const untouched = autoFocused.current === null || active === autoFocused.current || !menuRef.current?.contains(active);
    if (first && untouched && autoFocused.current !== first) {
      first.focus();
      autoFocused.current = first;
    }
  }, [menuRef, caps, capsError, pos]);
}

/** The arrow keys, Home and End move between the enabled items; Escape and Tab close the menu. */
function onMenuKey(event: KeyboardEvent<HTMLDivElement>, onDismiss: () => void) {
  const list = enabledItems(event.currentTarget);
  const at = list.indexOf(document.activeElement as HTMLElement);
  let next: HTMLElement | undefined;
  switch (event.key) {
    case 'ArrowDown':
      next = list[(at + 1) % list.length];
      break;
    case 'ArrowUp':
      next = list[(at - 1 + list.length) % list.length];
      break;
    case 'Home':
      next = list[0];
      break;
    case 'End':
      next = list[list.length - 1];
      break;
    case 'Escape':
    case 'Tab':
      event.preventDefault();
      event.stopPropagation();
      onDismiss();
      return;
    default:
      return;
  }
  event.preventDefault();
  event.stopPropagation();
  next?.focus();
}

/** The device's own actions, or the line that stands for them while they load or failed to. */
function ActionItems({
  caps,
  capsError,
  onAction,
}: {
  caps: ActionCapabilities | undefined;
  capsError: string | null;
  onAction: (action: ActionId) => void;
}) {
  const labels = ACTION_LABELS();
  return (
    <>
      {!caps && (
        <div role="menuitem" aria-disabled="true" className={cx('px-3 py-1.5 text-xs', capsError ? 'text-error' : 'text-muted')}>
          {capsError
            ? tr(`Die Aktionen ließen sich nicht ermitteln: ${capsError}`, `The actions could not be determined: ${capsError}`)
            : tr('Aktionen werden geladen…', 'Loading actions…')}
        </div>
      )}
      {caps &&
        ACTION_IDS.map((action) => {
          const availability = caps[action];
          const enabled = isEnabled(availability);
          return (
            <button
              key={action}
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-disabled={enabled ? undefined : 'true'}
              title={actionItemTooltip(action, availability)}
              data-action={action}
              onClick={() => enabled && onAction(action)}
              className={cx(
                'flex items-center justify-between gap-2 px-3 py-1.5 text-left',
                enabled
                  ? 'text-text-primary hover:bg-surface-elevated focus:bg-surface-elevated'
                  : 'cursor-not-allowed text-muted',
              )}
            >
              <span>{labels[action]}</span>
              {availability?.state === 'needsElevation' && <span className="text-[10px] text-muted">Admin</span>}
            </button>
          );
        })}
    </>
  );
}

function FavoriteItem({ favorite, onFavorite }: { favorite: boolean; onFavorite: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      data-action="favorite"
      title={tr(
        'Hält die Markierung in der Datenbank fest, über Neustarts hinweg',
        'Keeps the marker in the database across restarts',
      )}
      onClick={onFavorite}
      className="flex items-center gap-2 px-3 py-1.5 text-left text-text-primary hover:bg-surface-elevated focus:bg-surface-elevated"
    >
      <Star size={14} aria-hidden="true" fill={favorite ? 'currentColor' : 'none'} />
      {favorite ? tr('Favorit entfernen', 'Remove favorite') : tr('Als Favorit merken', 'Mark as favorite')}
    </button>
  );
}

function RenameItem({ onRename }: { onRename: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      data-action="rename"
      title={tr(
        `Name nur innerhalb von Kalvera; ${platformName()} bleibt unberührt`,
        `Name applies only within Kalvera; ${platformName()} is left untouched`,
      )}
      onClick={onRename}
      className="flex items-center gap-2 px-3 py-1.5 text-left text-text-primary hover:bg-surface-elevated focus:bg-surface-elevated"
    >
      <Pencil size={14} aria-hidden="true" />
      {tr('Eigenen Namen vergeben', 'Set custom name')}
    </button>
  );
}

export function DeviceActionsMenu({
  target,
  onDismiss,
  onAction,
  onFavorite,
  onRename,
}: {
  target: MenuTarget;
  onDismiss: () => void;
  onAction: (action: ActionId) => void;
  onFavorite: () => void;
  onRename: () => void;
}) {
  const caps = useDeviceActionsStore((s) => s.capabilities[target.deviceId]);
  const capsError = useDeviceActionsStore((s) =>
    s.capabilitiesError?.deviceId === target.deviceId ? s.capabilitiesError.message : null,
  );
  const favorite = useDeviceActionsStore((s) => isFavorite(target.deviceId, s.meta));
  const menuRef = useRef<HTMLDivElement | null>(null);
  const pos = useMenuPlace(menuRef, target.x, target.y, caps, capsError);
  useFocusFirstItem(menuRef, pos, caps, capsError);

  return createPortal(
    <>
      <div
        data-testid="device-menu-backdrop"
        className="fixed inset-0 z-40"
        onClick={onDismiss}
        onContextMenu={(e) => {
          e.preventDefault();
          onDismiss();
        }}
      />
      <div
        ref={menuRef}
        role="menu"
        aria-label={tr(`Aktionen für ${target.deviceName}`, `Actions for ${target.deviceName}`)}
        onKeyDown={(e) => onMenuKey(e, onDismiss)}
        // Unplaced, the menu is only transparent: with reduced motion every property change
        // is a short transition, and an item still `visibility: hidden` would refuse the focus.
        style={{
          position: 'fixed',
          left: pos?.left ?? target.x,
          top: pos?.top ?? target.y,
          opacity: pos ? 1 : 0,
          pointerEvents: pos ? undefined : 'none',
        }}
        className="z-50 flex min-w-[224px] max-w-[320px] flex-col rounded-md border border-border bg-surface py-1 text-sm shadow-2"
      >
        <ActionItems caps={caps} capsError={capsError} onAction={onAction} />
        <div role="separator" className="my-1 border-t border-border" />
        <FavoriteItem favorite={favorite} onFavorite={onFavorite} />
        <RenameItem onRename={onRename} />
      </div>
    </>,
    document.body,
  );
}
