import { Moon, PanelLeftClose, PanelLeftOpen, Sun } from 'lucide-react';
import { tr } from '../shell/i18n';
import { modifierKeyLabel } from '../shell/platform';
import { VIEWS, viewInfo, type ViewInfo } from '../shell/views';
import { useAppStore } from '../stores/appStore';
import { IconButton, Tooltip } from '../widgets/widgets';
import { Logo } from './Logo';

function NavEntry({
  view,
  active,
  collapsed,
  onClick,
}: {
  view: ViewInfo;
  active: boolean;
  collapsed: boolean;
  onClick: () => void;
}) {
  const Icon = view.icon;
  const button = (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? 'page' : undefined}
      aria-label={collapsed ? view.label : undefined}
      title={collapsed ? undefined : view.description}
      data-nav={view.id}
      className={[
        'flex h-9 w-full items-center gap-3 rounded-sm px-3 text-sm',
        collapsed ? 'justify-center px-0' : '',
        active ? 'bg-surface-elevated text-text-primary' : 'text-text-secondary hover:bg-surface-elevated',
      ].join(' ')}
    >
      <Icon size={16} aria-hidden="true" className={active ? 'text-primary' : undefined} />
      {!collapsed && <span className="truncate">{view.label}</span>}
    </button>
  );
  return collapsed ? (
    <Tooltip side="right" content={view.label} anchorClassName="flex w-full">
      {button}
    </Tooltip>
  ) : (
    button
  );
}

export function Sidebar() {
  const activeView = useAppStore((s) => s.activeView);
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  const theme = useAppStore((s) => s.theme);
  const setActiveView = useAppStore((s) => s.setActiveView);
  const toggleTheme = useAppStore((s) => s.toggleTheme);
  const toggleSidebar = useAppStore((s) => s.toggleSidebar);
  const mod = modifierKeyLabel();
  const views = VIEWS().filter((v) => v.id !== 'settings');
  const settings = viewInfo('settings');

  return (
    <nav
      aria-label={tr('Hauptnavigation', 'Main navigation')}
      style={{ width: collapsed ? 64 : 240 }}
      className="flex shrink-0 flex-col border-r border-border bg-surface transition-[width] duration-150"
    >
      <div className={`flex h-12 items-center gap-2 text-primary ${collapsed ? 'justify-center' : 'px-4'}`}>
        <Logo />
        {!collapsed && <span className="text-[15px] font-semibold text-text-primary">Kalvera</span>}
      </div>
      <ul className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-2 py-2">
        {views.map((v) => (
          <li key={v.id}>
            <NavEntry view={v} active={v.id === activeView} collapsed={collapsed} onClick={() => setActiveView(v.id)} />
          </li>
        ))}
      </ul>
      <div className="flex flex-col gap-1 border-t border-border px-2 py-2">
        <div className={`flex gap-1 ${collapsed ? 'flex-col items-center' : 'flex-row'}`}>
          <IconButton
            label={theme === 'dark' ? tr('Helles Design', 'Light theme') : tr('Dunkles Design', 'Dark theme')}
            hint={tr('Gilt sofort und bleibt über Neustarts erhalten', 'Applies immediately and is kept across restarts')}
            onClick={toggleTheme}
          >
            {theme === 'dark' ? <Sun size={16} /> : <Moon size={16} />}
          </IconButton>
          <IconButton
            label={
              collapsed
                ? tr(`Sidebar ausklappen (${mod}+B)`, `Expand sidebar (${mod}+B)`)
                : tr(`Sidebar einklappen (${mod}+B)`, `Collapse sidebar (${mod}+B)`)
            }
            hint={
              collapsed
                ? tr(`Zeigt die Namen der Ansichten wieder an (${mod}+B)`, `Shows the view names again (${mod}+B)`)
                : tr(`Schmale Leiste mit Symbolen statt Namen (${mod}+B)`, `Narrow bar with icons instead of names (${mod}+B)`)
            }
            onClick={toggleSidebar}
          >
            {collapsed ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
          </IconButton>
        </div>
        <NavEntry
          view={settings}
          active={activeView === 'settings'}
          collapsed={collapsed}
          onClick={() => setActiveView('settings')}
        />
      </div>
    </nav>
  );
}
