import { useEffect, useId, useRef, useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import { ModalDialog } from '../../../widgets/dialog';
import { Button } from '../../../widgets/widgets';
import { actionResultText, customNameOf, useDeviceActionsStore } from './actionsStore';
import { DeviceActionsMenu, type MenuTarget } from './DeviceActionsMenu';
import { ACTION_LABELS } from './texts';
import { cx } from '../../../widgets/cx';
import type { ActionId } from '../../../shell/wire.gen';

function giveFocusBack(el: HTMLElement | null) {
  if (el && el.isConnected) el.focus();
}

/** One menu of device actions plus its dialogs, for a row or the detail pane. */
export function DeviceMenuHost({
  target,
  onClose,
  isInputDevice,
}: {
  target: MenuTarget | null;
  onClose: () => void;
  isInputDevice: (deviceId: string) => boolean;
}) {
  const loadCapabilities = useDeviceActionsStore((s) => s.loadCapabilities);
  const loadMeta = useDeviceActionsStore((s) => s.loadMeta);
  const pending = useDeviceActionsStore((s) => s.pending);
  const [asked, setAsked] = useState<{ deviceId: string; returnFocus: HTMLElement | null } | null>(null);
  const [renaming, setRenaming] = useState<{ deviceId: string; name: string; returnFocus: HTMLElement | null } | null>(null);

  const targetId = target?.deviceId ?? null;
  useEffect(() => {
    if (targetId === null) return;
    void loadCapabilities(targetId);
    void loadMeta();
  }, [targetId, target, loadCapabilities, loadMeta]);

  const closeMenu = (returnFocus: boolean) => {
    const back = target?.returnFocus ?? null;
    onClose();
    if (returnFocus) giveFocusBack(back);
  };

  const showConfirm = pending !== null && asked !== null && pending.deviceId === asked.deviceId;

  return (
    <>
      {target && (
        <DeviceActionsMenu
          target={target}
          onDismiss={() => closeMenu(true)}
          onAction={(action) => {
            useDeviceActionsStore.getState().ask(target.deviceId, target.deviceName, action);
            setAsked({ deviceId: target.deviceId, returnFocus: target.returnFocus });
            closeMenu(false);
          }}
          onFavorite={() => {
            void useDeviceActionsStore.getState().toggleFavorite(target.deviceId);
            closeMenu(true);
          }}
          onRename={() => {
            setRenaming({ deviceId: target.deviceId, name: target.deviceName, returnFocus: target.returnFocus });
            closeMenu(false);
          }}
        />
      )}
      {showConfirm && pending && (
        <ConfirmActionDialog
          deviceName={pending.deviceName}
          action={pending.action}
          inputDevice={isInputDevice(pending.deviceId)}
          onConfirm={() => {
            const back = asked?.returnFocus ?? null;
            setAsked(null);
            void useDeviceActionsStore.getState().confirm();
            giveFocusBack(back);
          }}
          onCancel={() => {
            const back = asked?.returnFocus ?? null;
            setAsked(null);
            useDeviceActionsStore.getState().cancel();
            giveFocusBack(back);
          }}
        />
      )}
      {renaming && (
        <CustomNameDialog
          deviceId={renaming.deviceId}
          deviceName={renaming.name}
          onClose={(name) => {
            const back = renaming.returnFocus;
            const id = renaming.deviceId;
            setRenaming(null);
            if (name !== undefined) void useDeviceActionsStore.getState().rename(id, name);
            giveFocusBack(back);
          }}
        />
      )}
    </>
  );
}

function Modal({ labelledBy, onClose, children }: { labelledBy: string; onClose: () => void; children: React.ReactNode }) {
  return (
    <ModalDialog
      onClose={onClose}
      portal
      aria-labelledby={labelledBy}
      className="max-h-full w-full max-w-[448px] overflow-y-auto rounded-lg border border-border bg-surface p-5 shadow-2"
    >
      {children}
    </ModalDialog>
  );
}

function ConfirmActionDialog({
  deviceName,
  action,
  inputDevice,
  onConfirm,
  onCancel,
}: {
  deviceName: string;
  action: ActionId;
  inputDevice: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const titleId = useId();
  const name = deviceName.trim() === '' ? tr('Gerät', 'Device') : deviceName;
  const p = platformName();
  return (
    <Modal labelledBy={titleId} onClose={onCancel}>
      <h2 id={titleId} className="mb-2 text-base font-semibold break-words [unicode-bidi:isolate]">
        {action === 'eject' ? tr(`${name} sicher entfernen?`, `Safely remove ${name}?`) : ACTION_LABELS()[action]}
      </h2>
      {action === 'eject' && (
        <p className="text-sm text-text-secondary">
          {tr(
            `${p} meldet alle offenen Zugriffe ab. Danach können Sie das Gerät abziehen. Laufende Schreibvorgänge verhindern das Entfernen — dann nennt Kalvera, wer blockiert.`,
            `${p} closes all open accesses. After that, the device can be unplugged. Ongoing writes prevent removal — Kalvera then names what is blocking it.`,
          )}
        </p>
      )}
      {inputDevice && (
        <div className="mt-3 flex items-start gap-2 rounded-md border border-warning/50 bg-warning/10 p-2 text-xs text-text-primary">
          <AlertTriangle size={14} className="mt-0.5 shrink-0 text-warning" aria-hidden="true" />
          {tr(
            'Das ist ein Eingabegerät. Ohne ein zweites Eingabegerät können Sie diese Aktion unter Umständen nicht rückgängig machen.',
            'This is an input device. Without a second input device you may not be able to undo this action.',
          )}
        </div>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <Button
          variant="ghost"
          data-autofocus=""
          title={tr('Schließt den Dialog; am Gerät ändert sich nichts', 'Closes the dialog; nothing changes on the device')}
          onClick={onCancel}
        >
          {tr('Abbrechen', 'Cancel')}
        </Button>
        <Button variant="danger" title={tr('Führt die Aktion jetzt aus', 'Runs the action now')} onClick={onConfirm}>
          {action === 'eject' ? tr('Gerät sicher entfernen', 'Safely remove device') : ACTION_LABELS()[action]}
        </Button>
      </div>
    </Modal>
  );
}

const CUSTOM_NAME_MAX = 120;

/** The name to send for a typed text: trimmed, and null (no custom name) when nothing is left. */
export function customNameToSend(typed: string): string | null {
  const name = typed.trim();
  return name === '' ? null : name;
}

function CustomNameDialog({
  deviceId,
  deviceName,
  onClose,
}: {
  deviceId: string;
  deviceName: string;
  /** undefined: closed without a request; otherwise the name to store (null removes it). */
  onClose: (name?: string | null) => void;
}) {
  const titleId = useId();
  const fieldId = useId();
  const current = useDeviceActionsStore((s) => customNameOf(deviceId, s.meta));
  const [text, setText] = useState(current ?? '');
  const inputRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => inputRef.current?.select(), []);
  const p = platformName();
  return (
    <Modal labelledBy={titleId} onClose={() => onClose(undefined)}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onClose(customNameToSend(text));
        }}
      >
        <h2 id={titleId} className="text-base font-semibold">
          {tr('Eigenen Namen vergeben', 'Set custom name')}
        </h2>
        <p className="mb-3 text-xs break-words text-text-secondary [unicode-bidi:isolate]">{deviceName}</p>
        <label htmlFor={fieldId} className="mb-1 block text-xs text-text-secondary">
          {tr('Eigener Name', 'Custom name')}
        </label>
        <input
          id={fieldId}
          ref={inputRef}
          data-autofocus=""
          type="text"
          maxLength={CUSTOM_NAME_MAX}
          value={text}
          onChange={(e) => setText(e.target.value)}
          title={tr(
            `Gilt nur innerhalb von Kalvera; ${p} bleibt unberührt`,
            `Applies only within Kalvera; ${p} is left untouched`,
          )}
          className="h-8 w-full rounded-sm border border-border bg-bg px-2 text-sm outline-none focus:border-border-strong"
        />
        <p className="mt-2 text-[11px] text-muted">
          {tr(
            'Höchstens 120 Zeichen. Ein leeres Feld entfernt den eigenen Namen wieder; der vom Gerät gemeldete bleibt in jedem Fall sichtbar.',
            'At most 120 characters. An empty field removes the custom name again; the name reported by the device always stays visible.',
          )}
        </p>
        <div className="mt-4 flex justify-end gap-2">
          <Button
            variant="ghost"
            title={tr(
              'Schließt den Dialog; der Name bleibt, wie er war (Esc)',
              'Closes the dialog; the name stays as it was (Esc)',
            )}
            onClick={() => onClose(undefined)}
          >
            {tr('Abbrechen', 'Cancel')}
          </Button>
          <Button
            type="submit"
            variant="primary"
            title={tr(
              'Übernimmt den Namen in die Datenbank von Kalvera (Enter)',
              'Saves the name to the Kalvera database (Enter)',
            )}
          >
            {tr('Speichern', 'Save')}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

/** The error and result lines of device actions; the primary host wins while it is mounted. */
export function ActionFeedback({ primary }: { primary: boolean }) {
  const error = useDeviceActionsStore((s) => s.error);
  const lastResult = useDeviceActionsStore((s) => s.lastResult);
  const hosts = useDeviceActionsStore((s) => s.feedbackHosts);
  const clearError = useDeviceActionsStore((s) => s.clearError);
  const clearResult = useDeviceActionsStore((s) => s.clearResult);

  useEffect(() => {
    if (!primary) return;
    return useDeviceActionsStore.getState().claimFeedback();
  }, [primary]);

  if (!primary && hosts > 0) return null;
  if (error === null && lastResult === null) return null;
  const ok = lastResult?.result.outcome === 'ok';
  return (
    <div className="mb-3 flex flex-col gap-2" data-testid="action-feedback">
      {error !== null && (
        <div role="alert" className="rounded-md border border-error/50 bg-error/10 px-3 py-2 text-xs break-words text-error">
          {error}{' '}
          <button
            type="button"
            className="underline"
            title={tr('Blendet die Fehlermeldung aus', 'Hides the error message')}
            onClick={clearError}
          >
            {tr('schließen', 'dismiss')}
          </button>
        </div>
      )}
      {lastResult !== null && (
        <div
          role={ok ? 'status' : 'alert'}
          className={cx(
            'rounded-md border bg-surface px-3 py-2 text-xs break-words text-text-primary',
            ok ? 'border-border' : 'border-warning',
          )}
        >
          {actionResultText(lastResult.action, lastResult.result)}{' '}
          <button
            type="button"
            className="text-primary underline"
            title={tr('Blendet die Rückmeldung aus', 'Hides the feedback')}
            onClick={clearResult}
          >
            {tr('schließen', 'dismiss')}
          </button>
        </div>
      )}
    </div>
  );
}
