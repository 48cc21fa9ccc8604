import { tr } from '../../../shell/i18n';
import { platformName } from '../../../shell/platform';
import { formatDecimal, formatVolts, formatWatts } from '../../../widgets/format';
import type { DetailTab, HexSource } from './types';
import type { BosCapability, DescriptorError, DeviceDetails, OperatesUnder, Span } from '../../../shell/wire.gen';

const hex2 = (n: number): string => (n & 0xff).toString(16).toUpperCase().padStart(2, '0');
export const hexN = (n: number, digits: number): string => (n >>> 0).toString(16).toUpperCase().padStart(digits, '0');

export const DETAIL_TABS = (): Array<{ id: DetailTab; label: string; hint: string }> => [
  {
    id: 'overview',
    label: tr('Übersicht', 'Overview'),
    hint: tr(
      'Hersteller, Klasse, Geschwindigkeit und Zustand auf einen Blick',
      'Manufacturer, class, speed and state at a glance',
    ),
  },
  {
    id: 'descriptors',
    label: tr('Deskriptoren', 'Descriptors'),
    hint: tr(
      'Gerät, Konfigurationen, Schnittstellen und Endpunkte im Baum',
      'Device, configurations, interfaces and endpoints as a tree',
    ),
  },
  {
    id: 'bos',
    label: 'BOS',
    hint: tr(
      'Binary Object Store: angekündigte Fähigkeiten wie SuperSpeed oder Power Delivery',
      'Binary Object Store: advertised capabilities such as SuperSpeed or Power Delivery',
    ),
  },
  {
    id: 'usbC',
    label: 'USB-C',
    hint: tr(
      'Was das Gerät über Type-C und Power Delivery deklariert — nicht, was ausgehandelt wurde',
      'What the device declares about Type-C and Power Delivery — not what was negotiated',
    ),
  },
  {
    id: 'hid',
    label: 'HID',
    hint: tr('Report-Deskriptoren der Eingabegeräte-Schnittstellen', 'Report descriptors of the input device interfaces'),
  },
  {
    id: 'strings',
    label: 'Strings',
    hint: tr(
      'Die Textbausteine des Geräts, mit Sprach-ID und Lesefehlern',
      'The strings of the device, with language ID and read errors',
    ),
  },
  {
    id: 'connection',
    label: tr('Verbindung', 'Connection'),
    hint: tr(
      `Port, Pfad, Treiber und was ${platformName()} über die Verbindung meldet`,
      `Port, path, driver and what ${platformName()} reports about the connection`,
    ),
  },
  {
    id: 'hex',
    label: 'Hex',
    hint: tr(
      'Die Rohbytes jedes Deskriptors, Feld für Feld hervorgehoben',
      'The raw bytes of each descriptor, highlighted field by field',
    ),
  },
];

export function hasTypeCFacts(details: DeviceDetails): boolean {
  const t = details.typeC;
  if (!t) return false;
  return (
    t.connector?.isTypeC === true ||
    t.pd?.capability != null ||
    t.pd?.consumer != null ||
    t.pd?.provider != null ||
    t.billboard != null
  );
}

export function availableTabs(details: DeviceDetails | null): DetailTab[] {
  if (!details) return ['overview'];
  const d = details.descriptors;
  const tabs: DetailTab[] = ['overview', 'descriptors'];
  if (d.bosExpected || d.bos !== null) tabs.push('bos');
  if (hasTypeCFacts(details)) tabs.push('usbC');
  if (d.hid.length > 0) tabs.push('hid');
  if (d.strings.length > 0) tabs.push('strings');
  tabs.push('connection', 'hex');
  return tabs;
}

const USB_CLASS_NAMES = (): Record<number, string> => ({
  0: tr('Im Interface definiert', 'Defined at interface level'),
  1: 'Audio',
  2: 'Communications (CDC)',
  3: 'HID',
  5: 'Physical',
  6: 'Image (PTP)',
  7: 'Printer',
  8: 'Mass Storage',
  9: 'Hub',
  10: 'CDC Data',
  11: 'Smart Card (CCID)',
  13: 'Content Security',
  14: 'Video (UVC)',
  15: 'Personal Healthcare',
  16: 'Audio/Video',
  17: 'Billboard',
  18: 'USB Type-C Bridge',
  60: 'I3C',
  220: 'Diagnostic Device',
  224: 'Wireless Controller',
  239: 'Miscellaneous',
  254: 'Application Specific',
  255: 'Vendor Specific',
});

export function classTripleText(cls: number, subclass: number, protocol: number): string {
  const codes = `${hex2(cls)}/${hex2(subclass)}/${hex2(protocol)}`;
  const name = USB_CLASS_NAMES()[cls];
  return name === undefined ? codes : `${codes} · ${name}`;
}

/** A 16-bit BCD release number: 0x0210 is "2.10", 0x1234 "12.34". */
export function bcdVersionText(bcd: number): string {
  const high = (bcd >> 8) & 0xff;
  const low = bcd & 0xff;
  const major = high >> 4 === 0 ? (high & 0xf).toString(16) : `${(high >> 4).toString(16)}${(high & 0xf).toString(16)}`;
  return `${major.toUpperCase()}.${(low >> 4).toString(16).toUpperCase()}${(low & 0xf).toString(16).toUpperCase()}`;
}

export function descriptorErrorText(error: DescriptorError): string {
  switch (error.kind) {
    case 'truncated':
      return tr(`Die Daten brechen bei Byte ${error.at} ab.`, `The data ends abruptly at byte ${error.at}.`);
    case 'badLength':
      return tr(
        `Unbrauchbare Längenangabe ${error.bLength} bei Byte ${error.index}.`,
        `Unusable length value ${error.bLength} at byte ${error.index}.`,
      );
    case 'typeMismatch':
      return tr(
        `Falscher Deskriptortyp: erwartet 0x${hex2(error.expected)}, gefunden 0x${hex2(error.got)}.`,
        `Wrong descriptor type: expected 0x${hex2(error.expected)}, found 0x${hex2(error.got)}.`,
      );
    case 'totalLengthExceedsBuffer':
      return tr('Das Gerät kündigt mehr Daten an, als es geliefert hat.', 'The device announces more data than it delivered.');
    case 'tooManyDescriptors':
      return tr(
        'Der Deskriptor enthält unplausibel viele Einträge.',
        'The descriptor contains an implausible number of entries.',
      );
    default:
      return '';
  }
}

export function descriptorErrorOffset(error: DescriptorError): number | null {
  if (error.kind === 'truncated') return error.at;
  if (error.kind === 'badLength') return error.index;
  return null;
}

const DESCRIPTOR_TYPE_NAMES: Record<number, string> = {
  1: 'Device',
  2: 'Configuration',
  3: 'String',
  4: 'Interface',
  5: 'Endpoint',
  11: 'Interface Association',
  15: 'BOS',
  16: 'Device Capability',
  33: 'HID',
  34: 'HID Report',
  36: 'Class-Specific Interface',
  37: 'Class-Specific Endpoint',
  48: 'SuperSpeed Endpoint Companion',
};

export function descriptorTypeName(code: number): string {
  return DESCRIPTOR_TYPE_NAMES[code] ?? tr(`Typ 0x${hex2(code)}`, `Type 0x${hex2(code)}`);
}

const BOS_NAMES: Record<string, string> = {
  usb2Extension: 'USB 2.0 Extension (LPM)',
  superSpeed: 'SuperSpeed USB',
  superSpeedPlus: 'SuperSpeedPlus',
  containerId: 'Container ID',
  powerDelivery: 'USB Power Delivery',
  pdConsumerPort: 'PD Consumer Port',
  pdProviderPort: 'PD Provider Port',
  billboard: 'Billboard',
};

export function bosCapabilityName(capability: BosCapability): string {
  if (capability.type === 'unknown') {
    const code = hex2(Number(capability.capType ?? 0));
    return tr(`Unbekannt (0x${code})`, `Unknown (0x${code})`);
  }
  return BOS_NAMES[capability.type] ?? tr('Unbekannte Capability', 'Unknown capability');
}

const LANE_UNITS = ['bit/s', 'kbit/s', 'Mbit/s', 'Gbit/s'];
const plural = (n: number): string => (n === 1 ? '' : 's');

/** The lines under a BOS capability's name. */
export function bosCapabilityLines(c: BosCapability): string[] {
  const n = (k: string): number => Number(c[k] ?? 0);
  switch (c.type) {
    case 'usb2Extension':
      return [
        `Link Power Management: ${c.lpmCapable ? tr('unterstützt', 'supported') : tr('nicht unterstützt', 'not supported')}`,
      ];
    case 'superSpeed': {
      const speeds = n('wSpeedsSupported').toString(16).toUpperCase();
      return [
        tr(
          `Speeds 0x${speeds} · U1-Exit ${n('bU1DevExitLat')} µs · U2-Exit ${n('wU2DevExitLat')} µs`,
          `Speeds 0x${speeds} · U1 exit ${n('bU1DevExitLat')} µs · U2 exit ${n('wU2DevExitLat')} µs`,
        ),
      ];
    }
    case 'superSpeedPlus': {
      const sublinks = (c.sublinks as Array<Record<string, number>> | undefined) ?? [];
      return sublinks.map((s) => {
        const dir = (s.sublinkType >> 1) & 1 ? 'TX' : 'RX';
        const unit = LANE_UNITS[s.laneSpeedExponent] ?? '?';
        return `SSID ${s.ssid} · ${dir} · ${s.laneSpeedMantissa}${unit}`;
      });
    }
    case 'containerId': {
      const uuid = (c.uuid as number[] | undefined) ?? [];
      return [uuid.map(hex2).join('')];
    }
    case 'powerDelivery': {
      const attrs = (c.attributes as { consumer?: boolean; provider?: boolean } | undefined) ?? {};
      const roles =
        attrs.consumer && attrs.provider
          ? 'Consumer + Provider'
          : attrs.consumer
            ? 'Consumer'
            : attrs.provider
              ? 'Provider'
              : tr('keine Rolle deklariert', 'no role declared');
      return [`PD ${bcdVersionText(n('bcdPdVersion'))} · Type-C ${bcdVersionText(n('bcdUsbTypeCVersion'))} · ${roles}`];
    }
    case 'pdConsumerPort': {
      const min = formatDecimal(n('minVoltageMv') / 1000, 1);
      const max = formatVolts(n('maxVoltageMv'));
      const power = formatWatts(n('maxOperatingPowerMw'));
      return [tr(`${min}–${max} · max. ${power} deklariert`, `${min}–${max} · max. ${power} declared`)];
    }
    case 'pdProviderPort': {
      const declared = n('declaredPdoCount');
      const read = ((c.powerDataObjects as unknown[] | undefined) ?? []).length;
      return [
        tr(
          `${declared} Power Data Object${plural(declared)} angekündigt, ${read} gelesen`,
          `${declared} Power Data Object${plural(declared)} advertised, ${read} read`,
        ),
      ];
    }
    case 'billboard': {
      const modes = (c.modes as Array<{ state?: string }> | undefined) ?? [];
      const declared = n('declaredAlternateModeCount');
      const failed = modes.some((m) => m.state === 'attempted_failed')
        ? tr(' · mindestens einer fehlgeschlagen', ' · at least one failed')
        : '';
      return [
        tr(
          `${modes.length} von ${declared} Alternate Mode${plural(declared)}${failed}`,
          `${modes.length} of ${declared} alternate mode${plural(declared)}${failed}`,
        ),
      ];
    }
    case 'billboardAltMode':
      return [
        tr(
          `Modus ${n('index')} · VDO 0x${hexN(n('alternateModeVdo'), 8)}`,
          `Mode ${n('index')} · VDO 0x${hexN(n('alternateModeVdo'), 8)}`,
        ),
      ];
    default:
      return [];
  }
}

// ---------------------------------------------------------------------------------------
// Raw sources and the hex dump

export function sameSource(a: HexSource, b: HexSource): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'configuration' || a.kind === 'string') return a.index === (b as { index: number }).index;
  return true;
}

export function hexSourceLabel(source: HexSource): string {
  switch (source.kind) {
    case 'device':
      return tr('Gerätedeskriptor', 'Device descriptor');
    case 'configuration':
      return tr(`Konfiguration ${source.index}`, `Configuration ${source.index}`);
    case 'bos':
      return 'BOS';
    case 'string':
      return `String ${source.index}`;
  }
}

export function sourceBytes(details: DeviceDetails | null, source: HexSource): number[] {
  if (!details) return [];
  const d = details.descriptors;
  switch (source.kind) {
    case 'device':
      return d.deviceRaw ?? [];
    case 'configuration':
      return d.configurations[source.index]?.raw ?? [];
    case 'bos':
      return d.bosRaw ?? [];
    case 'string':
      return d.strings.find((s) => s.index === source.index)?.raw ?? [];
  }
}

export function hexSources(details: DeviceDetails | null): HexSource[] {
  if (!details) return [];
  const d = details.descriptors;
  const out: HexSource[] = [];
  if (d.deviceRaw && d.deviceRaw.length > 0) out.push({ kind: 'device' });
  d.configurations.forEach((_, index) => out.push({ kind: 'configuration', index }));
  if (d.bosRaw && d.bosRaw.length > 0) out.push({ kind: 'bos' });
  for (const s of d.strings) if (s.raw && s.raw.length > 0) out.push({ kind: 'string', index: s.index });
  return out;
}

export const BYTES_PER_ROW = 16;

export const asciiChar = (b: number): string => (b >= 0x20 && b <= 0x7e ? String.fromCharCode(b) : '.');

export function hexDumpText(bytes: number[]): string {
  const lines: string[] = [];
  for (let at = 0; at < bytes.length; at += BYTES_PER_ROW) {
    const row = bytes.slice(at, at + BYTES_PER_ROW);
    const hex = row.map(hex2).join(' ').padEnd(47, ' ');
    lines.push(`${hexN(at, 4)}  ${hex}  ${row.map(asciiChar).join('')}`);
  }
  return lines.join('\n');
}

export const inSpan = (span: Span | null, at: number): boolean => span !== null && at >= span.start && at < span.start + span.len;

export const spanLabel = (span: Span): string => `@${span.start}+${span.len}`;

export function operatesUnderText(o: OperatesUnder | null | undefined): string {
  const parts: string[] = [];
  if (o?.usbPowerDelivery) parts.push('USB Power Delivery');
  if (o?.batteryCharging) parts.push('Battery Charging');
  if (o?.typeCCurrent) parts.push(tr('Type-C-Stromstufen', 'Type-C current levels'));
  return parts.length > 0 ? parts.join(' · ') : tr('keine Angabe', 'not specified');
}

export { hex2 };
