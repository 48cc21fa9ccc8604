import { useEffect, useRef, type HTMLAttributes, type ReactNode, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { cx } from './cx';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.closest('[aria-hidden="true"]') && el.getAttribute('tabindex') !== '-1',
  );
}

/**
 * Modal dialog behaviour: focus moves in, Tab cycles inside, Escape closes (and is not seen by the
 * global shortcuts), and the focus goes back where it was when the dialog closes.
 */
export function useDialogFocus<T extends HTMLElement = HTMLDivElement>(open: boolean, onClose: () => void) {
  const ref = useRef<T | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const container = ref.current;
    if (!container) return;
    const previous = document.activeElement as HTMLElement | null;
    const auto = container.querySelector<HTMLElement>('[data-autofocus]');
    const first = auto ?? focusableIn(container)[0];
    if (first) first.focus();
    else {
      if (!container.hasAttribute('tabindex')) container.setAttribute('tabindex', '-1');
      container.focus();
    }

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableIn(container);
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      const inside = active !== null && container.contains(active);
      const firstItem = items[0];
      const lastItem = items[items.length - 1];
      if (event.shiftKey && (!inside || active === firstItem)) {
        event.preventDefault();
        lastItem.focus();
      } else if (!event.shiftKey && (!inside || active === lastItem)) {
        event.preventDefault();
        firstItem.focus();
      }
    };
    // Capture on the window so the dialog sees Escape before the global shortcuts do.
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      const now = document.activeElement;
      const focusFree = now === null || now === document.body || container.contains(now);
      if (previous && previous.isConnected && focusFree) previous.focus();
    };
  }, [open]);

  return ref;
}

type PanelAttributes = Omit<HTMLAttributes<HTMLDivElement>, 'role' | 'aria-modal' | 'className' | 'children'>;

export interface ModalDialogProps extends PanelAttributes {
  /** Closed, the dialog renders nothing. */
  open?: boolean;
  /** Escape asks to close, and so does the backdrop where `dismissOn` says. */
  onClose: () => void;
  /** Which press on the backdrop closes the dialog; by default the backdrop only blocks the page. */
  dismissOn?: 'mousedown' | 'click';
  /** Where the panel stands on the backdrop (layer, alignment, margins). */
  overlayClassName?: string;
  /** The panel's frame and size. */
  className: string;
  /** Drawn into the document's body instead of where it is used. */
  portal?: boolean;
  children: ReactNode;
}

const CENTERED = 'z-50 flex items-center justify-center bg-black/50 p-4';
const stopHere = (event: SyntheticEvent) => event.stopPropagation();

/**
 * The frame of every modal dialog: the backdrop over the page and the panel with the dialog role,
 * with `useDialogFocus` keeping the focus inside while it is open. Further attributes
 * (`aria-labelledby`, `data-*`, handlers) go to the panel.
 */
export function ModalDialog({
  open = true,
  onClose,
  dismissOn,
  overlayClassName = CENTERED,
  className,
  portal = false,
  children,
  ...panel
}: ModalDialogProps) {
  const ref = useDialogFocus<HTMLDivElement>(open, onClose);
  if (!open) return null;
  const frame = (
    <div
      className={cx('fixed inset-0', overlayClassName)}
      onMouseDown={dismissOn === 'mousedown' ? onClose : undefined}
      onClick={dismissOn === 'click' ? onClose : undefined}
    >
      <div
        {...panel}
        ref={ref}
        role="dialog"
        aria-modal="true"
        onMouseDown={dismissOn === 'mousedown' ? stopHere : panel.onMouseDown}
        onClick={dismissOn === 'click' ? stopHere : panel.onClick}
        className={className}
      >
        {children}
      </div>
    </div>
  );
  return portal ? createPortal(frame, document.body) : frame;
}
