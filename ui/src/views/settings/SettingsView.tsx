// The settings view: a column of cards grouped into sections, with a section
// navigation beside them (wide) or a picker above them (narrow), and the notices
// of the configuration store.
import { SchedulesSection } from '../export/ScheduleEditor';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AlertTriangle, X } from 'lucide-react';
import { tr } from '../../shell/i18n';
import { useAppStore } from '../../stores/appStore';
import { useConfigStore } from '../../stores/configStore';
import { viewInfo } from '../../shell/views';
import { IconButton, ViewHeader } from '../../widgets/widgets';
import { activeSectionIndex } from './logic';
import { DataStorageSection } from './DataStorageCard';
import { BackgroundSection, NotificationsSection, UpdateSection } from './NotifyCards';
import { PerformanceSection } from './PerformancePanel';
import {
  AboutSection,
  AdvancedSection,
  GeneralSection,
  MonitoringSection,
  ProfilesSection,
  SnapshotSection,
  TrafficSection,
} from './sections';

interface SectionEntry {
  id: string;
  title: string;
}

const PICK_HOLD_MS = 900;

/** The sections that have rendered content, in document order. */
export function discoverSections(root: ParentNode): SectionEntry[] {
  return Array.from(root.querySelectorAll<HTMLElement>('[data-settings-section]'))
    .filter((el) => el.childElementCount > 0 || (el.textContent ?? '').trim() !== '')
    .map((el) => ({ id: el.id, title: el.dataset.settingsSection ?? el.id }));
}

export const sameSections = (a: SectionEntry[], b: SectionEntry[]): boolean =>
  a.length === b.length && a.every((s, i) => s.id === b[i].id && s.title === b[i].title);

function scrollContainer(el: HTMLElement | null): HTMLElement | null {
  for (let node = el?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

const reducedMotion = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/**
 * Scrolls the section to the top of the view's own scroll area, keeping its scroll
 * margin. Only that area moves: `scrollIntoView` would also scroll the window's outer
 * boxes (overflow hidden is still scrollable by script) and push the header away.
 */
function jumpTo(id: string) {
  const el = document.getElementById(id);
  if (!el) return;
  const behavior: ScrollBehavior = reducedMotion() ? 'auto' : 'smooth';
  const container = scrollContainer(el);
  if (container) {
    const margin = parseFloat(getComputedStyle(el).scrollMarginTop) || 0;
    const top = el.getBoundingClientRect().top - container.getBoundingClientRect().top + container.scrollTop - margin;
    container.scrollTo({ top: Math.max(0, top), behavior });
  } else {
    el.scrollIntoView({ block: 'start', behavior });
  }
  const target = el.querySelector<HTMLElement>('h2, h3') ?? el;
  if (!target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
  target.focus({ preventScroll: true });
}

function Notices() {
  const error = useConfigStore((s) => s.error);
  const problems = useConfigStore((s) => s.problems);
  const recovered = useConfigStore((s) => s.recovered);
  const path = useConfigStore((s) => s.path);
  const saveError = useConfigStore((s) => s.saveError);
  const dismissProblems = useConfigStore((s) => s.dismissProblems);
  const dismissSaveError = useConfigStore((s) => s.dismissSaveError);
  const dismiss = tr('Hinweis schließen', 'Dismiss notice');
  return (
    <>
      {saveError && saveError.key === null && (
        <div
          role="alert"
          className="mb-3 flex items-start justify-between gap-3 rounded-md border border-error/40 bg-error/5 p-3 text-sm text-error"
        >
          <span>
            {tr(
              `Eine Einstellung ließ sich nicht speichern: ${saveError.message}`,
              `A setting could not be saved: ${saveError.message}`,
            )}
          </span>
          <IconButton
            label={dismiss}
            hint={tr(
              'Blendet den Hinweis aus; die Einstellung bleibt, wie sie vorher war',
              'Hides the notice; the setting stays as it was before',
            )}
            onClick={dismissSaveError}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      )}
      {error && (
        <div role="alert" className="mb-3 rounded-md border border-error/40 bg-error/5 p-3" data-config-error>
          <div className="text-sm text-error">
            {tr(`Die Einstellungen ließen sich nicht laden: ${error}`, `The settings could not be loaded: ${error}`)}
          </div>
          <div className="mt-1 text-xs text-muted">
            {tr(
              'Kalvera läuft mit seinen Vorgaben weiter; Änderungen hier sind bis zum nächsten Start wirkungslos.',
              'Kalvera keeps running with its defaults; changes here have no effect until the next start.',
            )}
          </div>
        </div>
      )}
      {(problems.length > 0 || recovered) && (
        <div role="status" className="mb-3 flex items-start gap-3 rounded-md border border-warning p-3" data-config-notice>
          <AlertTriangle size={16} className="mt-0.5 shrink-0 text-warning" aria-hidden="true" />
          <div className="min-w-0 flex-1 text-sm">
            <div>
              {recovered
                ? tr(
                    'Die Konfigurationsdatei war nicht lesbar. Sie liegt als config.toml.bak bereit; es gelten die Vorgaben.',
                    'The configuration file was unreadable. It is kept as config.toml.bak; defaults apply.',
                  )
                : tr(
                    'Einzelne Einstellungen lagen außerhalb des zulässigen Bereichs und wurden angepasst.',
                    'Some settings were outside the permitted range and have been adjusted.',
                  )}
            </div>
            {problems.length > 0 && (
              <ul className="mt-1 list-disc pl-5 text-xs">
                {problems.map((p, i) => (
                  <li key={i}>{p}</li>
                ))}
              </ul>
            )}
            {path !== '' && <div className="mt-1 break-all font-mono text-[11px] text-muted">{path}</div>}
          </div>
          <IconButton
            label={dismiss}
            hint={tr('Blendet den Hinweis bis zum nächsten Start aus', 'Hides the notice until the next start')}
            onClick={dismissProblems}
          >
            <X size={14} aria-hidden="true" />
          </IconButton>
        </div>
      )}
    </>
  );
}

export function SettingsView() {
  const info = viewInfo('settings');
  const loaded = useConfigStore((s) => s.loaded);
  const load = useConfigStore((s) => s.load);
  const anchor = useAppStore((s) => s.settingsAnchor);
  const setSettingsAnchor = useAppStore((s) => s.setSettingsAnchor);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const [sections, setSections] = useState<SectionEntry[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const holdUntil = useRef(0);

  useEffect(() => {
    if (!loaded) void load();
  }, [loaded, load]);

  // Section discovery: on mount and whenever the content changes, once per frame.
  useLayoutEffect(() => {
    const root = contentRef.current;
    if (!root) return;
    let frame: number | null = null;
    const rebuild = () => {
      frame = null;
      const next = discoverSections(root);
      setSections((prev) => (sameSections(prev, next) ? prev : next));
    };
    rebuild();
    const observer = new MutationObserver(() => {
      if (frame === null) frame = requestAnimationFrame(rebuild);
    });
    observer.observe(root, { childList: true, subtree: true });
    return () => {
      observer.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  // Active section: where the reading line lies (see activeSectionIndex), once per frame of scrolling.
  useEffect(() => {
    const root = contentRef.current;
    if (!root || sections.length === 0) return;
    const container = scrollContainer(root);
    let frame: number | null = null;
    const pick = () => {
      frame = null;
      if (Date.now() < holdUntil.current) return;
      const area = container ?? document.documentElement;
      const areaTop = container ? container.getBoundingClientRect().top : 0;
      const tops = sections.map((s) => {
        const el = document.getElementById(s.id);
        if (!el) return Number.POSITIVE_INFINITY;
        const margin = parseFloat(getComputedStyle(el).scrollMarginTop) || 0;
        return el.getBoundingClientRect().top - areaTop + area.scrollTop - margin;
      });
      setActive(sections[activeSectionIndex(tops, area)].id);
    };
    const onScroll = () => {
      if (frame === null) frame = requestAnimationFrame(pick);
    };
    pick();
    const scroller: HTMLElement | Window = container ?? window;
    scroller.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      scroller.removeEventListener('scroll', onScroll);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [sections]);

  // A pending anchor is followed once its section is listed.
  useEffect(() => {
    if (anchor === null || !sections.some((s) => s.id === anchor)) return;
    holdUntil.current = Date.now() + PICK_HOLD_MS;
    setActive(anchor);
    jumpTo(anchor);
    setSettingsAnchor(null);
  }, [anchor, sections, setSettingsAnchor]);

  const pickSection = (id: string) => {
    holdUntil.current = Date.now() + PICK_HOLD_MS;
    setActive(id);
    jumpTo(id);
  };

  const shown = active !== null && sections.some((s) => s.id === active) ? active : (sections[0]?.id ?? null);

  return (
    <section data-view="settings" aria-label={info.label} className="@container">
      <ViewHeader
        title={info.label}
        description={tr(
          'Darstellung, Überwachung, Datenhaltung, Benachrichtigungen und Export',
          'Appearance, monitoring, data storage, notifications and export',
        )}
      />
      <div className="grid gap-4 @[56rem]:grid-cols-[11rem_minmax(0,48rem)]">
        <nav aria-label={tr('Abschnitte der Einstellungen', 'Settings sections')} className="hidden @[56rem]:block">
          <ul className="sticky top-2 flex flex-col gap-0.5">
            {sections.map((s) => (
              <li key={s.id}>
                <a
                  href={`#${s.id}`}
                  title={tr(`Springt zum Abschnitt „${s.title}“`, `Jumps to the section “${s.title}”`)}
                  aria-current={s.id === shown ? 'location' : undefined}
                  onClick={(e) => {
                    e.preventDefault();
                    pickSection(s.id);
                  }}
                  className={`block border-l-2 px-2 py-1 text-sm ${
                    s.id === shown
                      ? 'border-primary bg-surface text-text-primary'
                      : 'border-transparent text-text-secondary hover:text-text-primary'
                  }`}
                >
                  {s.title}
                </a>
              </li>
            ))}
          </ul>
        </nav>
        <div className="min-w-0">
          {/* Sticks at the scroll area's very edge, not at its padding line: its background
              covers the padding strip above it, through which the sections would show. At rest
              it reaches up into the header's margin, so the header keeps its place. */}
          <div className="sticky -top-5 z-10 -mt-4 mb-3 bg-bg pt-6 pb-1 @[56rem]:hidden">
            <label className="flex items-center gap-2 text-xs text-text-secondary">
              {tr('Abschnitt', 'Section')}
              <select
                value={shown ?? ''}
                title={tr('Springt zum gewählten Abschnitt der Einstellungen', 'Jumps to the selected settings section')}
                onChange={(e) => pickSection(e.target.value)}
                className="h-8 max-w-[18rem] rounded-sm border border-border bg-bg px-2 text-sm text-text-primary"
              >
                {sections.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.title}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <Notices />
          <div ref={contentRef} className="flex flex-col gap-4">
            <GeneralSection />
            <MonitoringSection />
            <TrafficSection />
            <ProfilesSection />
            <DataStorageSection />
            <NotificationsSection />
            <BackgroundSection />
            <SchedulesSection />
            <SnapshotSection />
            <PerformanceSection />
            <AdvancedSection />
            <UpdateSection />
            <AboutSection />
          </div>
        </div>
      </div>
    </section>
  );
}
