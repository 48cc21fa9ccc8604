// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend } from '../../../tests/helpers';
import { setLanguage } from '../../shell/i18n';
import { ExportDialog } from './ExportDialog';
import { resetExportStoreForTests, useExportStore } from './exportStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  setLanguage('de');
  resetExportStoreForTests();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

describe('export dialog', () => {
  it('locks its controls while writing, ignores Escape then, and shows the written file', async () => {
    let finish: (v: unknown) => void = () => {};
    scriptedBackend({
      export_capabilities: () => ({ matrix: [['deviceList', ['csv', 'json', 'html', 'pdf']]], pdfAvailable: true }),
      export_schedules_get: () => ({ schedules: [], runs: [] }),
      export_default_target: () => '/home/u/Documents/Kalvera-Geraeteliste.csv',
      run_export: () => new Promise((resolve) => (finish = resolve)),
    });
    await act(async () => root.render(<ExportDialog />));
    await act(async () => useExportStore.getState().openDialog('deviceList'));
    const field = container.querySelector<HTMLInputElement>('input[aria-label="Zieldatei"]')!;
    expect(field.value).toBe('/home/u/Documents/Kalvera-Geraeteliste.csv');
    const exportButton = Array.from(container.querySelectorAll('button')).find((b) => b.textContent === 'Exportieren')!;
    await act(async () => exportButton.click());
    expect(exportButton.textContent).toBe('Wird erzeugt…');
    const enabled = Array.from(
      container.querySelectorAll<HTMLButtonElement | HTMLInputElement | HTMLSelectElement>('button, input, select'),
    ).filter((e) => !e.disabled);
    expect(enabled).toHaveLength(0);
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(useExportStore.getState().open).not.toBeNull();
    await act(async () =>
      finish({ path: '/home/u/Documents/Kalvera-Geraeteliste.csv', bytes: 12_345, directory: '/home/u/Documents' }),
    );
    const status = container.querySelector('[role="status"]')!;
    expect(status.textContent).toContain('Geschrieben:');
    expect(status.textContent).toContain('(12,3 kB)');
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(useExportStore.getState().open).toBeNull();
    expect(container.querySelector('[role="dialog"]')).toBeNull();
  });
});
