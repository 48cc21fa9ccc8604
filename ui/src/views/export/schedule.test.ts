import { describe, expect, it } from 'vitest';
import { setLanguage } from '../../shell/i18n';
import { newSchedule } from './model';
import { lastRunText, scheduleTitle } from './ScheduleRow';

describe('schedule lines', () => {
  it('names a schedule by kind, format and interval in both languages', () => {
    const s = newSchedule(0, { targetDir: '/x', targetBookmark: null });
    setLanguage('de');
    expect(scheduleTitle(s)).toBe('System-Snapshot als HTML-Bericht, täglich');
    setLanguage('en');
    expect(scheduleTitle({ ...s, kind: 'deviceList', format: 'csv', interval: 'onAppStart' })).toBe(
      'Device list as CSV, at every start',
    );
  });

  it('tells the last run apart: none, done, failed', () => {
    setLanguage('en');
    expect(lastRunText(undefined)).toEqual({ text: 'Not run yet.', failed: false });
    expect(lastRunText({ id: 'a', ranAtMs: 0, error: null, files: [] }).text.startsWith('Last completed: ')).toBe(true);
    const failed = lastRunText({ id: 'a', ranAtMs: 0, error: 'Disk full.', files: [] });
    expect(failed.failed).toBe(true);
    expect(failed.text).toMatch(/^Last failed \(.+\): Disk full\.$/);
  });
});
