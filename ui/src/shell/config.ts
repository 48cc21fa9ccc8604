import { tr } from './i18n';
import type { AppConfig, TrafficTier } from './wire.gen';

export const CONFIG_LIMITS = {
  telemetryFps: { min: 10, max: 30 },
  eventDebounceMs: { min: 100, max: 1000 },
  ioctlTimeoutMs: { min: 500, max: 10000 },
  proxyPollIntervalS: { min: 1, max: 5 },
  ringBufferMb: { min: 16, max: 512 },
  maxFileMb: { min: 64, max: 16384 },
  powerPollIntervalS: { min: 5, max: 60 },
  integrityIntervalDays: { min: 1, max: 365 },
  maxDbSizeMb: { min: 50, max: 100000 },
  maxLogFiles: { min: 1, max: 90 },
} as const;

export const THEME_LABELS = () => ({
  dark: tr('Dunkel', 'Dark'),
  light: tr('Hell', 'Light'),
  system: tr('Wie das System', 'Same as system'),
});

export const LANGUAGE_LABELS = () => ({
  system: tr('Wie das System', 'Same as system'),
  de: 'Deutsch',
  en: 'English',
});

export const TRAFFIC_TIER_LABELS = () => ({
  off: tr('aus', 'off'),
  a: tr('Stufe A — Klassen-Proxies, ohne Administratorrechte', 'Tier A — class proxies, no administrator rights'),
  b: tr('Stufe B — Trace-Sitzung, unter macOS nicht verfügbar', 'Tier B — trace session, not available on macOS'),
  c: tr('Stufe C — Mitschnitt, unter macOS nicht verfügbar', 'Tier C — capture, not available on macOS'),
});

export function effectiveTrafficTier(config: AppConfig): TrafficTier {
  const { profiles, traffic } = config;
  const requested = profiles.list.find((p) => p.name === profiles.active)?.traffic_tier ?? 'a';
  if (requested === 'off') return 'off';
  if (requested === 'c' && traffic.tier_c_opt_in === true) return 'c';
  if ((requested === 'c' || requested === 'b') && traffic.tier_b_opt_in === true) return 'b';
  return traffic.tier_a_enabled === true ? 'a' : 'off';
}
