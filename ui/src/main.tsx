import './styles/index.css';
import { call } from './ipc/commands';
import { browserLanguage, currentLanguage, setLanguage } from './shell/i18n';
import { ensureUsableBrowserLanguage } from './shell/locale';
import { applyTheme, readStoredTheme } from './shell/theme';

async function boot(): Promise<void> {
  // React holds no texts: it is fetched and started while the language is asked.
  const react = Promise.all([import('react'), import('react-dom/client')]);
  setLanguage(browserLanguage());
  const mount = document.getElementById('root');
  if (!mount) throw new Error('Mount-Element #root fehlt in index.html');

  try {
    const answer = await call('ui_language');
    setLanguage(answer === 'de' ? 'de' : 'en');
  } catch {
    // the browser's language stays
  }
  document.documentElement.lang = currentLanguage();
  ensureUsableBrowserLanguage(currentLanguage());
  call('set_view_visibility', { view: 'power', visible: false }).catch(() => {});

  // Views and stores are loaded only now, so their label tables are built in the page language.
  const [{ AppShell, startSession }, , { runDemoStage }, [{ StrictMode, createElement }, { createRoot }]] = await Promise.all([
    import('./App'),
    import('./stores/appStore'),
    import('./demoStage'),
    react,
  ]);
  applyTheme(readStoredTheme());
  createRoot(mount).render(createElement(StrictMode, null, createElement(AppShell)));
  void runDemoStage();
  startSession();
}

void boot();
