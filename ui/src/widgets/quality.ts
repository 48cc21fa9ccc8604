import { currentLanguage, tr } from '../shell/i18n';
import type { DataQuality, Qualified } from '../shell/wire.gen';

export const QUALITY_ORDER: DataQuality[] = ['measured', 'reported', 'derived', 'estimated', 'unavailable'];

export const QUALITY_LABELS = (): Record<DataQuality, string> => ({
  measured: tr('Gemessen', 'Measured'),
  reported: tr('Gemeldet', 'Reported'),
  derived: tr('Abgeleitet', 'Derived'),
  estimated: tr('Geschätzt', 'Estimated'),
  unavailable: tr('Nicht verfügbar', 'Unavailable'),
});

/** Text colour class of each quality's mark. */
export const QUALITY_TONE: Record<DataQuality, string> = {
  measured: 'text-success',
  reported: 'text-text-secondary',
  derived: 'text-text-secondary',
  estimated: 'text-warning',
  unavailable: 'text-muted',
};

export const QUALITY_LEGEND = (): Record<DataQuality, string> => ({
  measured: tr(
    'Wirklich gemessen. Auf macOS praktisch nur die Leistung des Akkupakets.',
    'Actually measured. On macOS, practically only the power of the battery pack.',
  ),
  reported: tr(
    'So gemeldet von Gerät, Treiber oder macOS. Ungeprüft übernommen.',
    'As reported by the device, driver or macOS. Taken over unchecked.',
  ),
  derived: tr(
    'Aus gemeldeten Angaben gerechnet, ohne zusätzliche Annahme.',
    'Calculated from reported values, without any additional assumption.',
  ),
  estimated: tr(
    'Gerechnet mit einer Annahme. Welche, steht im Tooltip des Werts.',
    'Calculated with an assumption. Which one is stated in the value tooltip.',
  ),
  unavailable: tr('Nicht ermittelbar. Im Feld steht ein Gedankenstrich.', 'Not available. The field shows a dash.'),
});

const SOURCES: Array<[string, string, string?]> = [
  ['config_descriptor', 'Konfigurationsdeskriptor des Geräts', 'Configuration descriptor of the device'],
  ['bos_pd_capability', 'BOS Device Capability 0x06 (Power Delivery)'],
  ['bos_pd_consumer_port', 'BOS Device Capability 0x08 (PD Consumer Port)'],
  ['bos_billboard', 'BOS Device Capability 0x0D (Billboard)'],
  ['hub_node_information', 'Hub-Angaben des Systems', 'Hub information from the system'],
  ['hub_capabilities_ex', 'Hub-Fähigkeiten laut System', 'Hub capabilities reported by the system'],
  ['connection_status', 'Verbindungsstatus des Ports', 'Connection status of the port'],
  ['connection_info_v2', 'Fähigkeits- und Betriebs-Flags der Verbindung', 'Capability and operating flags of the connection'],
  ['device_descriptor', 'Gerätedeskriptor aus der Enumeration', 'Device descriptor from enumeration'],
  ['device_problem_code', 'Gerätestatus des Systems', 'Device status from the system'],
  ['port_connector_properties', 'Eigenschaften des Anschlusses', 'Properties of the connector'],
  ['device_power_data', 'Energiedaten des Systems', 'Power data from the system'],
  ['battery_gauge', 'Batterie-Ladestandsanzeige', 'Battery gauge'],
  ['power_manager', 'Energieverwaltung des Systems', 'Power management of the system'],
  ['usb4_trace_logging', 'TraceLogging Microsoft.Windows.USB.USB4'],
  ['budget_model', 'Kalvera-Budgetmodell', 'Kalvera budget model'],
  ['external_meter', 'Externe Messhardware', 'External measurement hardware'],
  ['perf_counter_disk', 'Zähler des Datenträgers', 'Disk counter'],
  ['ip_helper_net', 'Netzwerkzähler des Systems', 'Network counters of the system'],
  ['wasapi_nominal', 'Audioformat (nominale Bandbreite)', 'Audio format (nominal bandwidth)'],
  ['hid_activity', 'HID-Aktivitätssignal', 'HID activity signal'],
  ['etw_ucx', 'ETW-Provider Microsoft-Windows-USB-UCX'],
  ['etw_usb_port', 'ETW-Provider Microsoft-Windows-USB-USBPORT'],
  ['usb_pcap', 'USBPcap-Mitschnitt', 'USBPcap capture'],
  ['kernel_pnp_event_log', 'Ereignisprotokoll Kernel-PnP', 'Kernel-PnP event log'],
  ['registry_enum', 'Registry Enum\\USB'],
  ['setup_api_log', 'SetupAPI-Protokoll', 'SetupAPI log'],
  ['computed', 'In Kalvera berechnet', 'Calculated in Kalvera'],
  [
    'io_registry_usb',
    'IORegistry: Eigenschaften der IOUSBHost-Familie (macOS)',
    'IORegistry: IOUSBHost family properties (macOS)',
  ],
  ['io_registry_battery', 'IORegistry: AppleSmartBattery (macOS)'],
  [
    'io_block_storage_statistics',
    'IORegistry: Statistik des Blockspeicher-Treibers (macOS)',
    'IORegistry: block storage driver statistics (macOS)',
  ],
  ['bsd_interface_counters', 'Bytezähler der Netzwerkschnittstelle (macOS)', 'Network interface byte counters (macOS)'],
  ['io_port_power_source', 'IORegistry: Stromquellen der Anschlüsse (macOS)', 'IORegistry: port power sources (macOS)'],
  ['core_audio_nominal', 'CoreAudio-Format (nominale Bandbreite, macOS)', 'CoreAudio format (nominal bandwidth, macOS)'],
  [
    'core_media_io_nominal',
    'CoreMediaIO-Videoformat (nominale Bandbreite, macOS)',
    'CoreMediaIO video format (nominal bandwidth, macOS)',
  ],
];

// Built once per page language: every quality mark on screen looks its source up here.
const sourceLabelTables = new Map<string, Readonly<Record<string, string>>>();

export const SOURCE_LABELS = (): Readonly<Record<string, string>> => {
  const language = currentLanguage();
  let table = sourceLabelTables.get(language);
  if (table === undefined) {
    table = Object.fromEntries(SOURCES.map(([key, de, en]) => [key, tr(de, en ?? de)]));
    sourceLabelTables.set(language, table);
  }
  return table;
};

const NOTES: Record<string, [string, string]> = {
  pd_contract_not_exposed_by_windows: [
    'Ausgehandelte Power-Delivery-Kontrakte liest Kalvera unter macOS nicht aus. Angezeigt wird nur, was das Gerät selbst deklariert.',
    'Kalvera does not read negotiated Power Delivery contracts on macOS. Only what the device itself declares is shown.',
  ],
  no_port_level_measurement_on_windows: [
    'Spannung, Strom und Leistung pro Port lassen sich ohne Messhardware in der Strecke nicht ermitteln. macOS liefert dafür keine Werte.',
    'Voltage, current and power per port cannot be determined without measurement hardware in the line. macOS provides no values for them.',
  ],
  no_battery_present: [
    'Dieses System hat keinen Akku, daher gibt es keine Lade-Messwerte.',
    'This system has no battery, so there are no charge readings.',
  ],
  battery_value_not_reported: [
    'Die Ladestandsanzeige meldet für diesen Wert einen Platzhalter statt einer Messung.',
    'The battery gauge reports a placeholder instead of a measurement for this value.',
  ],
  declared_not_measured: [
    'Deklarierter Wert aus dem Konfigurationsdeskriptor des Geräts — die tatsächliche Aufnahme kann abweichen.',
    "Declared value from the device's configuration descriptor — actual consumption may differ.",
  ],
  budget_heuristic_assumptions: [
    'Rechnerische Abschätzung aus Hub-Typ und Energieversorgung; einzelne Geräte können mehr oder weniger ziehen.',
    'Calculated estimate based on hub type and power supply; individual devices may draw more or less.',
  ],
  budget_partial_unknown_consumers: [
    'Mindestens ein Gerät liefert keinen lesbaren Konfigurationsdeskriptor, sein Verbrauch fehlt in der Summe.',
    'At least one device provides no readable configuration descriptor, so its consumption is missing from the total.',
  ],
  dstate_polled_no_notification: [
    'Der Energiezustand wird abgefragt, nicht gemeldet — der Wert kann einige Sekunden alt sein.',
    'The power state is polled, not notified — the value may be a few seconds old.',
  ],
  hub_power_source_unknown: [
    'Ob dieser Hub bus- oder eigenversorgt ist, ließ sich nicht ermitteln; es wird nichts geschätzt.',
    'Whether this hub is bus-powered or self-powered could not be determined; nothing is estimated.',
  ],
  usb4_experimental_etw: [
    'USB4-Angaben stammen aus einem experimentellen Trace-Pfad und können unvollständig sein.',
    'USB4 data comes from an experimental trace path and may be incomplete.',
  ],
  correlation_not_causation: [
    'Zeitlicher Zusammenhang, kein Beweis für eine Ursache — die Werte werden nur nebeneinandergelegt.',
    'A temporal correlation, not proof of a cause — the values are only shown side by side.',
  ],
  ioctl_failed_optional: [
    'Eine optionale Geräteabfrage schlug fehl; das Feld bleibt leer.',
    'An optional device query failed; the field stays empty.',
  ],
  bos_capability_not_declared: [
    'Dieses Gerät deklariert die betreffende Fähigkeit nicht. Das ist kein Fehler, sondern eine Aussage über das Gerät.',
    'This device does not declare the capability in question. This is not an error but a statement about the device.',
  ],
  declared_value_implausible: [
    'Der vom Gerät deklarierte Wert liegt außerhalb jedes sinnvollen Bereichs und wird deshalb nicht angezeigt.',
    'The value declared by the device is outside any sensible range and is therefore not shown.',
  ],
  no_throughput_counter_for_class: [
    'Für diese Geräteklasse führt macOS keine Byte-Zähler. Ob und wie viele Daten das Gerät bewegt, bleibt in Stufe A offen.',
    'macOS keeps no byte counters for this device class. Whether and how much data the device moves remains unknown at tier A.',
  ],
  nominal_bandwidth_not_measured: [
    'Aus dem aktiven Audioformat gerechnet (Abtastrate × Bittiefe × Kanäle), nicht gemessen. Der tatsächliche Busverkehr kann abweichen.',
    'Calculated from the active audio format (sample rate × bit depth × channels), not measured. Actual bus traffic may differ.',
  ],
  utilization_vs_nominal_link_rate: [
    'Bezogen auf die nominale Signalisierungsrate des Links. Praktisch erreichbar ist wegen Protokoll-Overhead deutlich weniger.',
    'Relative to the nominal signalling rate of the link. Protocol overhead means considerably less is achievable in practice.',
  ],
  perf_counters_broken: ['Die Zähler dieses Systems liefern keine Daten.', 'The counters on this system return no data.'],
  not_read_on_macos: [
    'Diesen Wert liest Kalvera unter macOS noch nicht aus. Er fehlt, weil ihn das macOS-Backend nicht abfragt — nicht, weil das System ihn nicht hätte.',
    'Kalvera does not read this value on macOS yet. It is missing because the macOS backend does not query it — not because the system lacks it.',
  ],
  no_pd_power_source: [
    'Es hängt kein Netzteil, das per USB Power Delivery verhandelt. Ohne Verhandlung gibt es keinen Kontrakt.',
    'No power adapter negotiating via USB Power Delivery is attached. Without negotiation there is no contract.',
  ],
};

export function noteText(note: string | null | undefined): string | null {
  if (!note || !Object.hasOwn(NOTES, note)) return null;
  const [de, en] = NOTES[note];
  return tr(de, en);
}

export function qualifiedText<T>(qualified: Qualified<T> | null | undefined, format: (value: T) => string): string {
  if (!qualified || qualified.value === null || qualified.value === undefined) return '—';
  return format(qualified.value);
}

function isQuality(q: unknown): q is DataQuality {
  return typeof q === 'string' && (QUALITY_ORDER as string[]).includes(q);
}

export function weakestQuality(
  items: Array<{ quality: string; source: string }>,
): { quality: DataQuality; source: string } | null {
  let best: { quality: DataQuality; source: string } | null = null;
  for (const item of items) {
    if (!isQuality(item.quality)) continue;
    if (best === null || QUALITY_ORDER.indexOf(item.quality) > QUALITY_ORDER.indexOf(best.quality)) {
      best = { quality: item.quality, source: item.source };
    }
  }
  return best;
}

export function qualitySummary(qualified: { quality: string; source: string }): string {
  const q = isQuality(qualified.quality) ? QUALITY_LABELS()[qualified.quality] : qualified.quality;
  const s = SOURCE_LABELS()[qualified.source] ?? qualified.source;
  return `${q} · ${s}`;
}

/** The glyph's drawing elements in a 12 × 12 box, drawn in the current colour. */
export const QUALITY_GLYPH_ELEMENTS: Record<DataQuality, Array<[string, Record<string, string>]>> = {
  measured: [['circle', { cx: '6', cy: '6', r: '3.5', fill: 'currentColor' }]],
  reported: [['circle', { cx: '6', cy: '6', r: '3.5', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.5' }]],
  derived: [
    [
      'path',
      {
        d: 'M3.5 1.5H7L9 3.5V10.5H3.5Z',
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': '1.2',
        'stroke-linejoin': 'round',
      },
    ],
    ['path', { d: 'M4.8 6H7.8M4.8 8H7.8', stroke: 'currentColor', 'stroke-width': '1.2', 'stroke-linecap': 'round' }],
  ],
  estimated: [
    [
      'path',
      {
        d: 'M1.5 7Q3 3 4.5 7T7.5 7T10.5 7',
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': '1.4',
        'stroke-linecap': 'round',
      },
    ],
  ],
  unavailable: [
    ['circle', { cx: '6', cy: '6', r: '4.5', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.2' }],
    ['path', { d: 'M6 5.2V8.4', stroke: 'currentColor', 'stroke-width': '1.4' }],
    ['circle', { cx: '6', cy: '3.6', r: '0.7', fill: 'currentColor' }],
  ],
};

const escapeAttr = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export function qualityGlyphSvg(quality: DataQuality): string {
  const inner = QUALITY_GLYPH_ELEMENTS[quality]
    .map(([tag, attrs]) => {
      const text = Object.entries(attrs)
        .map(([k, v]) => `${k}="${escapeAttr(v)}"`)
        .join(' ');
      return `<${tag} ${text}/>`;
    })
    .join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">${inner}</svg>`;
}
