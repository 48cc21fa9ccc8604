import { tr } from '../../shell/i18n';
import { byPlatform, platformName } from '../../shell/platform';
import type { DeviceState } from '../../widgets/widgets';
import type { Confidence, Severity } from '../../shell/wire.gen';

export type Symptom = 'notRecognized' | 'slowerThanExpected' | 'randomDisconnects' | 'powerIssue';

export const SEVERITY_ORDER: Severity[] = ['critical', 'error', 'warning', 'info'];

export const SEVERITY_LABELS = (): Record<Severity, string> => ({
  info: tr('Hinweis', 'Info'),
  warning: tr('Warnung', 'Warning'),
  error: tr('Fehler', 'Error'),
  critical: tr('Kritisch', 'Critical'),
});

export const SEVERITY_DOT: Record<Severity, DeviceState> = {
  info: 'connected',
  warning: 'warning',
  error: 'error',
  critical: 'error',
};

export const CONFIDENCE_LABELS = (): Record<Confidence, string> => ({
  high: tr('hoch — hartes Signal des Betriebssystems', 'high — hard signal from the operating system'),
  medium: tr('mittel — abgeleitet aus deklarierten Werten', 'medium — derived from declared values'),
  low: tr('gering — Verdacht aus Korrelation, kein Beleg', 'low — suspicion from correlation, not proof'),
});

export const SYMPTOM_ORDER: Symptom[] = ['notRecognized', 'slowerThanExpected', 'randomDisconnects', 'powerIssue'];

export const SYMPTOM_LABELS = (): Record<Symptom, string> => ({
  notRecognized: tr('Das Gerät wird nicht erkannt', 'The device is not recognized'),
  slowerThanExpected: tr('Das Gerät ist langsamer als erwartet', 'The device is slower than expected'),
  randomDisconnects: tr('Das Gerät trennt sich von selbst', 'The device disconnects on its own'),
  powerIssue: tr('Strom- oder Ladeproblem', 'Power or charging problem'),
});

// The other edition names its own checks here; these are the checks this edition runs.
export const SYMPTOM_DESCRIPTIONS = (): Record<Symptom, string> => ({
  notRecognized: tr('Prüft Enumerierung und zu tiefe Hub-Ketten', 'Checks enumeration and hub chains that are too deep'),
  slowerThanExpected: tr(
    'Prüft ausgehandelte Geschwindigkeit, Port-Generation, alte Hubs in der Kette und Sättigung',
    'Checks negotiated speed, port generation, old hubs in the chain and saturation',
  ),
  randomDisconnects: tr(
    'Prüft Überstrom, Hub-Budget, wiederholtes An- und Abmelden und Energiesparen des Ports',
    'Checks overcurrent, hub budget, repeated connect/disconnect cycles and port power saving',
  ),
  powerIssue: tr(
    'Prüft Überstrom, zu geringe Leistung und das Budget des Hubs',
    'Checks overcurrent, insufficient power and the hub power budget',
  ),
});

export const NOT_CHECKED_REASONS = (): Record<string, string> => ({
  traffic: tr('nicht geprüft — es liefen keine Durchsatzmessungen', 'not checked — no throughput measurements were running'),
  history: tr('nicht geprüft — keine Chronik verfügbar', 'not checked — no history available'),
  power: tr('nicht geprüft — kein Hub-Budget berechenbar', 'not checked — no hub budget could be calculated'),
  events: tr('nicht geprüft — noch keine Ereignisse beobachtet', 'not checked — no events observed yet'),
});

export const PORT_STATUS_PROBLEM_TEXTS = (): Record<string, string> => ({
  deviceFailedEnumeration: platformName() + tr(' konnte das Gerät nicht enumerieren.', ' could not enumerate the device.'),
  deviceGeneralFailure: tr(
    'Der Hub meldet einen allgemeinen Fehler an diesem Port.',
    'The hub reports a general failure on this port.',
  ),
  deviceCausedOvercurrent: tr('Der Port hat wegen Überstrom abgeschaltet.', 'The port shut down because of overcurrent.'),
  deviceNotEnoughPower: tr(
    'Das Gerät fordert mehr Strom an, als der Port bereitstellt.',
    'The device requests more current than the port provides.',
  ),
  deviceNotEnoughBandwidth: tr(
    'Die verfügbare Bandbreite des Controllers reicht nicht aus.',
    'The available controller bandwidth is not sufficient.',
  ),
  deviceHubNestedTooDeeply: tr(
    'Die Hub-Kette ist tiefer verschachtelt, als USB erlaubt.',
    'The hub chain is nested deeper than USB allows.',
  ),
});

/** "{system} meldet Problemcode {code} für dieses Gerät." */
export const problemCodeText = (code: number): string =>
  tr(
    `${platformName()} meldet Problemcode ${code} für dieses Gerät.`,
    `${platformName()} reports problem code ${code} for this device.`,
  );

export const RECOMMENDATION_TEXTS = (): Record<string, string> => ({
  'diag.rec.d001': tr(
    'Das Gerät kann SuperSpeed, läuft aber mit USB 2.0. Anderes Kabel testen, direkt an einen USB-3-Port (blau/SS) anschließen, Hub überbrücken.',
    'The device supports SuperSpeed but runs at USB 2.0. Try another cable, connect directly to a USB 3 port (blue/SS), bypass the hub.',
  ),
  'diag.rec.d002': tr(
    'Das Gerät kann 10 Gbit/s, läuft aber mit 5 Gbit/s. Gen-2-zertifiziertes Kabel verwenden und die Port-Fähigkeit in der Topologie prüfen.',
    'The device supports 10 Gbit/s but runs at 5 Gbit/s. Use a Gen 2 certified cable and check the port capability in the topology.',
  ),
  'diag.rec.d003': tr(
    'Dieser Stecker gehört zu einem USB-3-fähigen Anschluss — das Gerät wurde aber nur auf dem USB-2-Teil erkannt. Kabel tauschen oder neu einstecken.',
    'This connector belongs to a USB 3 capable port, but the device was only detected on the USB 2 part. Replace the cable or reconnect it.',
  ),
  'diag.rec.d003_no_companion': tr(
    'Dieser Port unterstützt nur USB 2.0. Für volle Geschwindigkeit einen USB-3-Port verwenden (siehe Topologie).',
    'This port only supports USB 2.0. Use a USB 3 port for full speed (see Topology).',
  ),
  'diag.rec.d004': tr(
    'Das Gerät konnte nicht enumeriert werden. Neu einstecken, anderen Port oder anderes Kabel testen; bleibt der Fehler, ist Gerät oder Kabel wahrscheinlich defekt.',
    'The device could not be enumerated. Reconnect it, try another port or cable; if the error persists, the device or cable is probably faulty.',
  ),
  'diag.rec.d005': tr(
    'Überstrom erkannt — der Port wurde abgeschaltet. Gerät entfernen; bei Wiederholung nicht weiterverwenden (Kurzschlussverdacht).',
    'Overcurrent detected — the port was shut down. Remove the device; if it happens again, stop using it (suspected short circuit).',
  ),
  'diag.rec.d006': tr(
    'Nicht genug Strom für dieses Gerät. An einen Port mit eigener Stromversorgung anschließen (Netzteil-Hub oder Anschluss am Rechner).',
    'Not enough power for this device. Connect it to a port with its own power supply (powered hub or a port on the computer).',
  ),
  'diag.rec.d007': tr(
    'Die am Hub angemeldeten Geräte deklarieren zusammen mehr, als verfügbar ist. Geräte auf mehrere Ports verteilen oder einen Hub mit Netzteil verwenden. Hinweis: Summe deklarierter Maxima, keine Messung.',
    'The devices on the hub declare more in total than is available. Spread the devices across several ports or use a hub with a power adapter. Note: sum of declared maximums, not a measurement.',
  ),
  'diag.rec.a3': tr(
    'Die Geräte an diesem Hub deklarieren zusammen mindestens 90 % seines Budgets. Noch reicht es; ein weiteres Gerät kann es überschreiten. Geräte verteilen oder einen Hub mit Netzteil verwenden. Die Warnung bleibt, bis die Auslastung unter 85 % fällt. Hinweis: Summe deklarierter Maxima, keine Messung.',
    'The devices on this hub declare at least 90 % of its budget in total. It is still enough; one more device may exceed it. Spread the devices or use a hub with a power adapter. The warning stays until utilization falls below 85 %. Note: sum of declared maximums, not a measurement.',
  ),
  'diag.rec.a4_drop': tr(
    'Die Ladeleistung des Akkus ist bei angeschlossenem Netzteil binnen 30 Sekunden um mindestens 40 % eingebrochen. Möglich sind ein schwaches Netzteil oder Kabel, ein Wechsel des Ladeanschlusses oder ein Gerät, das plötzlich viel zieht. Gemessen ist der Einbruch, nicht seine Ursache.',
    'The battery charge power dropped by at least 40 % within 30 seconds while the power adapter was connected. Possible causes are a weak adapter or cable, a change of the charging port, or a device that suddenly draws a lot. The drop is measured, not its cause.',
  ),
  'diag.rec.a4_inadequate': tr(
    'Das System meldet das Netzteil als unzureichend: Es liefert weniger, als der Rechner braucht, und der Akku lädt langsam oder gar nicht. Ein stärkeres Netzteil oder ein anderes Kabel verwenden.',
    'The system reports the power adapter as inadequate: it supplies less than the computer needs, and the battery charges slowly or not at all. Use a stronger adapter or a different cable.',
  ),
  'diag.rec.d008':
    tr(
      'Das Gerät hat sich mehrfach neu verbunden. Stecker und Kabel prüfen, anderen Port testen; tritt es im Leerlauf auf, siehe den ',
      'The device reconnected several times. Check the plug and cable, try another port; if it happens while idle, see the ',
    ) + byPlatform(tr('Selective-Suspend-Hinweis.', 'selective suspend note.'), tr('Hinweis zum Leerlauf.', 'idle note.')),
  // Problem codes, drivers and registry entries belong to the other system; this edition words them for its own.
  'diag.rec.d009_43': byPlatform(
    tr(
      'Windows hat das Gerät gestoppt (Code 43). Neu einstecken; Firmware- oder Treiberupdate des Herstellers prüfen.',
      'Windows stopped the device (code 43). Reconnect it; check for a firmware or driver update from the manufacturer.',
    ),
    tr(
      `${platformName()} hat das Gerät gestoppt (Code 43). Neu einstecken; Firmware-Update des Herstellers prüfen.`,
      `${platformName()} stopped the device (code 43). Reconnect it; check for a firmware update from the manufacturer.`,
    ),
  ),
  'diag.rec.d009_10': byPlatform(
    tr(
      'Das Gerät konnte nicht gestartet werden (Code 10). Treiber im Geräte-Manager aktualisieren oder neu installieren.',
      'The device could not start (code 10). Update or reinstall the driver in Device Manager.',
    ),
    tr(
      'Das Gerät konnte nicht gestartet werden (Code 10). Neu einstecken; die Software des Herstellers für dieses Gerät aktualisieren oder neu installieren.',
      "The device could not start (code 10). Reconnect it; update or reinstall the manufacturer's software for this device.",
    ),
  ),
  'diag.rec.d010': byPlatform(
    tr(
      'Mehrere Registry-Einträge desselben Gerätetyps ohne Seriennummer gefunden — normal bei Port-Wechseln serienloser Geräte; kein Fehler.',
      'Several registry entries of the same device type without a serial number found — normal when devices without serial numbers change ports; not an error.',
    ),
    tr(
      'Mehrere Einträge desselben Gerätetyps ohne Seriennummer in der Chronik gefunden — normal bei Port-Wechseln serienloser Geräte; kein Fehler.',
      'Several history entries of the same device type without a serial number found — normal when devices without serial numbers change ports; not an error.',
    ),
  ),
  'diag.rec.d011': byPlatform(
    tr(
      'Die Trennungen treten im Leerlauf auf — möglicherweise schaltet die Energieverwaltung von Windows den Port ab (Selective Suspend in den Energieoptionen). (Heuristik, geringe Konfidenz.)',
      'The disconnects happen while idle — Windows power management may be switching the port off (selective suspend in the power options). (Heuristic, low confidence.)',
    ),
    tr(
      'Die Trennungen treten im Leerlauf auf — möglicherweise schaltet die Energieverwaltung des Systems den Port ab. (Heuristik, geringe Konfidenz.)',
      'The disconnects happen while idle — the system power management may be switching the port off. (Heuristic, low confidence.)',
    ),
  ),
  'diag.rec.d012': tr(
    'Das Gerät hängt an einem veralteten USB-1.x-Hub. Direkt am Rechner oder an einem modernen Hub anschließen.',
    'The device is attached to an outdated USB 1.x hub. Connect it directly to the computer or to a modern hub.',
  ),
  'diag.rec.d013': tr(
    'Das Gerät nutzt über 80 % der Linkkapazität. Für mehr Durchsatz einen schnelleren Port verwenden oder parallele Transfers reduzieren.',
    'The device uses over 80 % of the link capacity. For more throughput, use a faster port or reduce parallel transfers.',
  ),
  'diag.rec.d014': tr(
    'Treiberproblem. Treiber neu installieren; bei Signaturproblemen den Herstellertreiber in aktueller Fassung laden.',
    'Driver problem. Reinstall the driver; for signature problems, install the current manufacturer driver.',
  ),
  'diag.rec.d015': tr(
    'Nicht genug isochrone Bandbreite (Audio/Video). Andere Iso-Geräte vom selben Controller trennen oder einen anderen Controller verwenden.',
    'Not enough isochronous bandwidth (audio/video). Disconnect other isochronous devices from the same controller or use another controller.',
  ),
  'diag.rec.d016': tr(
    'Die Hub-Verschachtelung ist zu tief (höchstens fünf Ebenen). Einen Hub aus der Kette entfernen.',
    'The hub nesting is too deep (five levels at most). Remove a hub from the chain.',
  ),
  'diag.rec.d017': tr(
    'Das Gerät wurde in kurzer Zeit an mindestens drei verschiedenen Ports angesteckt — vermutlich auf der Suche nach einem, an dem es funktioniert. Läuft es an keinem richtig, liegt es eher an Kabel, Gerät oder Stromversorgung als am Port; die übrigen Befunde zu diesem Gerät zeigen, was auffiel. Der Hinweis verschwindet nach 30 Minuten ohne weiteren Wechsel.',
    'The device was plugged into at least three different ports within a short time — probably looking for one where it works. If it works properly on none of them, the cable, the device or the power supply is a likelier cause than the port; the other findings for this device show what stood out. The note disappears after 30 minutes without another change.',
  ),
});

/** The recommendation of a key in the page language, or null for a key without an entry. */
export function recommendationText(key: string | null | undefined): string | null {
  if (key === null || key === undefined) return null;
  return RECOMMENDATION_TEXTS()[key] ?? null;
}
