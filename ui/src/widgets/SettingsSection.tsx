import type { ReactNode } from 'react';

/**
 * One section of the settings page, the place the section picker scrolls to.
 * Here, not in the settings view, because the export view's schedule editor is
 * one of the sections too.
 */
export function SettingsSection({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <div id={id} data-settings-section={title} className="scroll-mt-14 @[56rem]:scroll-mt-2">
      {children}
    </div>
  );
}
