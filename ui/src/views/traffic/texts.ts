import { tr } from '../../shell/i18n';
import { byPlatform, platformName } from '../../shell/platform';
import type { TrafficCapability } from '../../shell/wire.gen';

export const UNCORRELATED_ID = 'etw-uncorrelated';
export const uncorrelatedName = () => tr('Unkorrelierter Verkehr', 'Uncorrelated traffic');

export const PROXY_LABELS = (): Record<string, string> => ({
  storage: tr('Datenträger', 'Disk'),
  network: tr('Netzwerk', 'Network'),
  audioNominal: 'Audio (nominal)',
  activityOnly: tr('nicht messbar', 'not measurable'),
  notObservable: tr('nicht messbar', 'not measurable'),
  uncorrelated: tr('ohne Zuordnung', 'unassigned'),
});

export const VIDEO_NOMINAL_LABEL = 'Video (nominal)';

export const ACTIVITY_LABELS = (): Record<string, string> => ({
  unknown: '—',
  idle: tr('ruhig', 'idle'),
  active: tr('aktiv', 'active'),
});

export const TIER_ORDER: TrafficCapability[] = ['pcap', 'etw', 'proxy'];

export const TIER_LABELS = (): Record<TrafficCapability, string> => ({
  proxy: tr('Stufe A · Systemzähler', 'Tier A · system counters'),
  etw: tr('Stufe B · Trace-Sitzung', 'Tier B · trace session'),
  pcap: tr('Stufe C · Mitschnitt', 'Tier C · capture'),
});

export const TIER_EXPLANATIONS = (): Record<TrafficCapability, string> => ({
  proxy: byPlatform(
    tr(
      'Durchsatz von Speicher- und Netzwerkgeräten aus Zählern des Betriebssystems; Audio nominal.',
      'Throughput of storage and network devices from operating system counters; audio nominal.',
    ),
    tr(
      'Durchsatz von Speicher- und Netzwerkgeräten aus Zählern des Betriebssystems; Audio und Kamera nominal.',
      'Throughput of storage and network devices from operating system counters; audio and camera nominal.',
    ),
  ),
  etw: tr('Transfers auf Treiberebene, je Gerät und Endpunkt.', 'Transfers at driver level, per device and endpoint.'),
  pcap: tr('Vollständiger Paketmitschnitt zur Analyse in Wireshark.', 'Full packet capture for analysis in Wireshark.'),
});

export const BLOCKER_TEXTS = (): Record<string, string> => ({
  elevationRequired: tr(
    'Erfordert Administratorrechte für die Trace-Sitzung.',
    'Requires administrator rights for the trace session.',
  ),
  elevationDenied: tr('Die Rechteanfrage wurde abgelehnt.', 'The elevation request was denied.'),
  driverNotInstalled: tr('Der dafür nötige Treiber ist nicht installiert.', 'The required driver is not installed.'),
  osTooOld: tr(
    'Diese Windows-Version bietet die nötige Schnittstelle nicht.',
    'This Windows version does not provide the required interface.',
  ),
  groupMembershipMissing: tr(
    'Mitgliedschaft in der Gruppe \u201ELeistungsprotokollbenutzer" fehlt.',
    'Membership in the "Performance Log Users" group is missing.',
  ),
  sessionLimitReached: tr(
    'Es laufen bereits zu viele Trace-Sitzungen im System.',
    'Too many trace sessions are already running on the system.',
  ),
  notSupportedByHardware: tr('Die Hardware unterstützt das nicht.', 'The hardware does not support this.'),
  channelDisabled: tr('Der benötigte Protokollkanal ist abgeschaltet.', 'The required log channel is disabled.'),
  platformUnsupported: tr(
    'Diese Stufe gibt es auf diesem Betriebssystem nicht.',
    'This tier does not exist on this operating system.',
  ),
});

export const notAvailableText = () => tr('nicht verfügbar.', 'not available.');

/** What the running capture measures, or that none runs. */
export function captureSentence(capturing: boolean): string {
  if (!capturing) {
    return tr(
      'Es läuft keine Erfassung. Die Zahlen entstehen erst, während diese Ansicht offen ist.',
      'No capture is running. The numbers only appear while this view is open.',
    );
  }
  const os = platformName();
  const de = byPlatform(', Audio als nominale Bandbreite', ', Audio und unkomprimiertes Kamerabild als nominale Bandbreite');
  const en = byPlatform(', audio as nominal bandwidth', ', audio and uncompressed camera video as nominal bandwidth');
  return tr(
    `Es läuft die Stufe A: Durchsatz für Speicher- und Netzwerkgeräte aus den Zählern des Betriebssystems${de}. Für alle anderen Klassen führt ${os} keine Zähler — dort steht \u201E—" statt einer Null.`,
    `Tier A is running: throughput for storage and network devices from the counters of the operating system${en}. ${os} keeps no counters for all other classes — they show "—" instead of a zero.`,
  );
}

export const T = {
  viewDescription: () =>
    tr(
      'Datendurchsatz je Gerät — aus den Quellen, die das Betriebssystem hergibt',
      'Data throughput per device — from the sources the operating system provides',
    ),
  modeLive: () => 'Live',
  modeLiveTitle: () => tr('Laufende Messung im gewählten Zeitfenster', 'Running measurement in the selected time window'),
  modeHistory: () => tr('Verlauf', 'History'),
  modeHistoryTitle: () => tr('Aufgezeichnete Werte aus der Datenbank', 'Recorded values from the database'),
  windowTitle: () => tr('Zeitfenster, über das die Kurven gemittelt werden', 'Time window over which the curves are averaged'),
  resetTotals: () => tr('Summen zurücksetzen', 'Reset totals'),
  resetTotalsTitle: () => tr('Setzt die Summen dieser Sitzung zurück', 'Resets the totals of this session'),
  errorTitle: () => tr('Daten zum Datenverkehr nicht lesbar', 'Traffic data cannot be read'),
  totalThroughput: () => tr('Gesamtdurchsatz', 'Total throughput'),
  legend: () => tr('Legende', 'Legend'),
  received: () => tr('Empfangen', 'Received'),
  sent: () => tr('Gesendet', 'Sent'),
  total: () => tr('Summe', 'Total'),
  noSecondYet: () =>
    tr(
      'Noch keine abgeschlossene Sekunde. Der erste Messpunkt erscheint, sobald die Zähler zwei Stützstellen haben.',
      'No completed second yet. The first data point appears as soon as the counters have two samples.',
    ),
  chartLabel: () => tr('Live-Durchsatz', 'Live throughput'),
  devices: () => tr('Geräte', 'Devices'),
  noDevice: () => tr('Kein Gerät angeschlossen.', 'No device connected.'),
  colDevice: () => tr('Gerät', 'Device'),
  colSource: () => tr('Quelle', 'Source'),
  colUtilization: () => tr('Auslastung', 'Utilization'),
  colSession: () => tr('Σ Sitzung', 'Σ Session'),
  topTalkers: () => tr('Stärkste Geräte', 'Most active devices'),
  noTalkers: () =>
    tr(
      'Noch kein messbarer Durchsatz. Geräte erscheinen hier, sobald sie Daten bewegen — Eingabegeräte und Kameras bleiben auch dann außen vor, weil es für sie keine Zähler gibt.',
      'No measurable throughput yet. Devices appear here as soon as they move data — input devices and cameras stay out even then, because there are no counters for them.',
    ),
  openDetails: () => tr('Öffnet die Details dieses Geräts', 'Opens the details of this device'),
  captureTiers: () => tr('Erfassungsstufen', 'Capture tiers'),
  active: () => tr(' · aktiv', ' · active'),
  currentThroughput: () => tr('Aktueller Durchsatz', 'Current throughput'),
  lastThroughput: () => tr('Letzter Durchsatz', 'Last throughput'),
  captureStarting: () =>
    tr(
      'Erfassung läuft — der erste Messwert kommt im nächsten Sekundentakt.',
      'Capture is running — the first measurement arrives within the next second.',
    ),
  noCapture: () =>
    tr(
      'Keine Erfassung aktiv. Sie läuft, während die Ansicht Datenverkehr offen ist.',
      'No capture active. It runs while the Traffic view is open.',
    ),
  measuredLast: (n: number) => tr(`gemessen, letzte ${n} Sekunden`, `measured, last ${n} seconds`),
  capturePaused: (time: string) =>
    tr(
      `Erfassung pausiert — Stand ${time}. Sie läuft, während die Ansicht Datenverkehr offen ist.`,
      `Capture paused — as of ${time}. It runs while the Traffic view is open.`,
    ),
  estimatedSecond: () =>
    tr(
      'Die Zähler wurden seltener als einmal je Sekunde gelesen; die Bytes eines Takts sind gleichmäßig auf seine Sekunden verteilt.',
      'The counters were read less often than once per second; the bytes of one interval are spread evenly over its seconds.',
    ),
};

export const H = {
  history: () => tr('Verlauf', 'History'),
  rangeTitle: () => tr('Zeitraum, den der Verlauf abdeckt', 'Time range the history covers'),
  device: () => tr('Gerät', 'Device'),
  deviceTitle: () => tr('Einzelnes Gerät oder die Summe über alle', 'A single device or the total across all'),
  allCombined: () => tr('alle zusammen', 'all combined'),
  recordingOff: () =>
    tr(
      'Die Aufzeichnung ist abgeschaltet (Einstellungen → Überwachung → \u201EVerlauf aufzeichnen\u201C). Neue Werte kommen nicht hinzu.',
      'Recording is switched off (Settings → Monitoring → \u201CRecord history\u201D). No new values are added.',
    ),
  resolution: () => tr('Auflösung', 'Resolution'),
  points: (n: number) => tr(`${n} Messpunkte`, `${n} data points`),
  truncated: () => tr(' (gekürzt)', ' (truncated)'),
  coverage: (c: string) => tr(` · ${c} % des Zeitraums gemessen`, ` · ${c} % of the range measured`),
  errorTitle: () => tr('Verlauf nicht lesbar', 'History cannot be read'),
  reading: () => tr('Lese Verlauf …', 'Reading history …'),
  empty: () =>
    tr(
      'Für diesen Zeitraum liegen keine Messwerte vor. Aufgezeichnet wird, solange die Ansicht Datenverkehr offen ist oder die Aufzeichnung im Hintergrund eingeschaltet ist. Lücken sind deshalb normal und werden als solche gezeigt. Geräte, für die das System keine Bytezähler führt, haben keinen Verlauf.',
      'There are no measurements for this range. Data is recorded while the Traffic view is open or background recording is switched on. Gaps are therefore normal and are shown as such. Devices for which the system keeps no byte counters have no history.',
    ),
  chartLabel: () => tr('Verlauf des Durchsatzes', 'Throughput history'),
  keyFigures: () => tr('Kennzahlen', 'Key figures'),
  peakReceived: () => tr('Spitze empfangen', 'Peak received'),
  peakSent: () => tr('Spitze gesendet', 'Peak sent'),
  average: () => tr('Schnitt (gemessene Zeit)', 'Average (measured time)'),
  total: () => tr('Summe', 'Total'),
  atMost: () => tr('höchstens', 'at most'),
  notMeasured: () => tr('nicht gemessen', 'not measured'),
};

export const RESOLUTION_LABELS = (): Record<string, string> => ({
  raw: tr('Sekunden', 'Seconds'),
  minute: tr('Minuten', 'Minutes'),
  hour: tr('Stunden', 'Hours'),
});

export const HISTORY_RANGES: Array<{ label: string; ms: number }> = [
  { label: '1 h', ms: 3_600_000 },
  { label: '24 h', ms: 86_400_000 },
  { label: '7 d', ms: 604_800_000 },
  { label: '30 d', ms: 2_592_000_000 },
];
