/*
 * Maps a device category to the kind of traffic figure that can be shown for it, and that kind to
 * a German or English explanation for the user. kind_of makes the choice and explanation depends
 * only on the kind and the language, so the two switches must agree on what a kind means. Neither
 * keeps state.
 */
#include "kalvera_core/traffic/classify.hpp"

namespace kalvera_core::traffic::classify {

using kalvera_platform::types::device::DeviceCategory;

// Several categories share a kind: a card reader is treated like storage, and Bluetooth like
// keyboards and mice, with activity but no bytes. Uncorrelated is never returned, since it
// describes bytes without a matching device rather than a category.
ProxyKind kind_of(DeviceCategory category) noexcept {
    switch (category) {
        case DeviceCategory::Storage:
        case DeviceCategory::CardReader:
            return ProxyKind::Storage;
        case DeviceCategory::Audio:
            return ProxyKind::AudioNominal;
        case DeviceCategory::Hid:
        case DeviceCategory::Keyboard:
        case DeviceCategory::Mouse:
        case DeviceCategory::Bluetooth:
            return ProxyKind::ActivityOnly;
        case DeviceCategory::Network:
            return ProxyKind::Network;
        // A category without a case of its own ends here, so a newly added one counts as not
        // observable until it is listed above.
        default:
            return ProxyKind::NotObservable;
    }
}

// The switch has no default, so a compiler with enum warnings on can point out a kind that lacks a
// text. The German text goes first in each pick call and the English second; swapping them would
// show the wrong language.
std::string_view explanation(ProxyKind kind, kalvera_i18n::UiLanguage lang) noexcept {
    using kalvera_i18n::pick;
    switch (kind) {
        case ProxyKind::Storage:
            return pick(lang, "Durchsatz aus der Statistik des Blockspeicher-Treibers.",
                        "Throughput from the block storage driver's statistics.");
        case ProxyKind::Network:
            return pick(lang, "Durchsatz aus den Bytezählern der Netzwerkschnittstelle.",
                        "Throughput from the network interface's byte counters.");
        case ProxyKind::AudioNominal:
            return pick(lang,
                        "Nominale Bandbreite aus dem Audioformat — gerechnet, nicht gemessen. Sie steht nur, solange "
                        "ein Programm das Gerät benutzt.",
                        "Nominal bandwidth from the audio format — calculated, not measured. It is shown only while an "
                        "application is using the device.");
        case ProxyKind::ActivityOnly:
            return pick(lang,
                        "Für Eingabegeräte führt macOS keine Byte-Zähler; einen Durchsatz gibt es für dieses Gerät in "
                        "Stufe A nicht.",
                        "macOS keeps no byte counters for input devices; there is no throughput for this device in "
                        "Tier A.");
        case ProxyKind::NotObservable:
            return pick(lang,
                        "Für diese Geräteklasse führt macOS ohne Treiber keine Durchsatzquelle. Kameras mit "
                        "unkomprimiertem Bild bekommen eine gerechnete Bandbreite, solange ein Programm sie benutzt.",
                        "For this device class macOS provides no throughput source without a driver. Cameras with "
                        "uncompressed video get a calculated bandwidth while an application is using them.");
        case ProxyKind::Uncorrelated:
            return pick(lang,
                        "Gemessene Bytes, die sich keinem Gerät zuordnen ließen — etwa weil das Gerät vor dem Start "
                        "der Erfassung verschwand oder zwei gleiche Geräte dieselbe Kennung tragen. Sie stehen hier, "
                        "statt zu fehlen.",
                        "Measured bytes that could not be attributed to a device — for example because the device "
                        "disappeared before the capture started or two identical devices share the same identifier. "
                        "They are listed here instead of being dropped.");
    }
    // Reached only when kind holds a value outside the cases above; callers then get an empty
    // view.
    return {};
}

}  // namespace kalvera_core::traffic::classify
