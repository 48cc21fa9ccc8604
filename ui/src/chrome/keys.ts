import { VIEW_IDS, type ViewId } from '../stores/appStore';

export interface GlobalKeyActions {
  openPalette: () => void;
  closeOverlays: () => void;
  toggleSidebar: () => void;
  goToView: (view: ViewId) => void;
  focusSearch: () => void;
  openExport: () => void;
  rescan: () => void;
  toggleCheatsheet: () => void;
  toggleManual: () => void;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  preventDefault: () => void;
}

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

export function isEditableTarget(target: EventTarget | null): boolean {
  const el = target as (HTMLElement & { type?: string; isContentEditable?: boolean }) | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'input') return !NON_TEXT_INPUTS.has((el.type ?? 'text').toLowerCase());
  if (tag === 'textarea' || tag === 'select') return true;
  return el.isContentEditable === true;
}

/** Decides a key press; answers whether it was handled (the browser's default is then suppressed). */
export function handleGlobalKey(event: KeyLike, actions: GlobalKeyActions): boolean {
  const handled = decide(event, actions);
  if (handled) event.preventDefault();
  return handled;
}

function decide(event: KeyLike, a: GlobalKeyActions): boolean {
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  if (event.key === 'Escape') {
    a.closeOverlays();
    return true;
  }
  if (event.key === 'F1' && plain) {
    a.toggleManual();
    return true;
  }
  if (event.key === 'F5' && plain) {
    a.rescan();
    return true;
  }
  if ((!event.ctrlKey && !event.metaKey) || event.altKey) return false;
  const key = event.key.toLowerCase();
  switch (key) {
    case 'k':
    case 'p':
      a.openPalette();
      return true;
    case 'b':
      a.toggleSidebar();
      return true;
    case 'f':
      a.focusSearch();
      return true;
    case 'e':
      a.openExport();
      return true;
    case 'r':
      if (event.shiftKey) return false;
      a.rescan();
      return true;
    case ',':
      a.goToView('settings');
      return true;
    case '/':
      a.toggleCheatsheet();
      return true;
  }
  if (/^[1-9]$/.test(key)) {
    a.goToView(VIEW_IDS[Number(key) - 1]);
    return true;
  }
  return false;
}

export function installGlobalKeys(actions: GlobalKeyActions): () => void {
  const listener = (event: KeyboardEvent) => {
    if (isEditableTarget(event.target) && event.key !== 'Escape' && event.key !== 'F1') return;
    handleGlobalKey(event, actions);
  };
  window.addEventListener('keydown', listener);
  return () => window.removeEventListener('keydown', listener);
}

/** Focuses and selects the first search field of the main area (or of the page). */
export function focusViewSearch(doc: Document = document): boolean {
  const scope: ParentNode = doc.querySelector('main') ?? doc;
  const input = scope.querySelector<HTMLInputElement>('input[type="search"]');
  if (!input) return false;
  input.focus();
  input.select();
  return true;
}
