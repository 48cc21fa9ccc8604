/*
 * Works out from a device's class and its BOS descriptor whether USB-C alternate modes failed, and
 * puts the finding into a German or English sentence. diagnose turns the descriptor's modes into
 * labelled views, filters them by state and picks the sentence from what is left. Failed modes
 * take precedence over the Billboard class, and that over configured modes. The write_json
 * templates at the end turn the views and the diagnosis into JSON.
 */
#include "kalvera_core/typec/billboard.hpp"

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_core::typec::billboard {

namespace {

namespace bos = kalvera_descriptors::bos;

struct KnownSvid {
    std::uint16_t svid;
    std::string_view name;
};
constexpr KnownSvid kKnownSvids[] = {
    {0xFF01, "DisplayPort Alt Mode"},
    {0x8087, "Thunderbolt 3 (Intel)"},
};

std::vector<AltModeView> with_state(const std::vector<AltModeView>& modes, AltModeState state) {
    std::vector<AltModeView> out;
    for (const auto& mode : modes) {
        if (mode.state == state) out.push_back(mode);
    }
    return out;
}

// The text is chosen at run time, so fmt cannot check it while compiling and fmt::runtime is
// required. Texts without {} ignore names. Either language may use one automatic placeholder at
// most, since a second would find no argument and make fmt throw.
std::string sentence(std::string_view de, std::string_view en, std::string_view names = {}) {
    return fmt::format(fmt::runtime(kalvera_i18n::pick(de, en)), names);
}

}  // namespace

AltModeView view(std::uint16_t svid, std::uint8_t alternate_mode, AltModeState state) {
    AltModeView v;
    v.svid = svid;
    v.alternate_mode = alternate_mode;
    v.state = state;
    for (const auto& known : kKnownSvids) {
        if (known.svid == svid) v.svid_name = std::string(known.name);
    }
    // An unknown svid keeps an empty svid_name and is labelled with at least four hex digits, so
    // 0xAB reads "0x00AB", while 0x8087 gets its name from the table.
    v.label = v.svid_name ? *v.svid_name : fmt::format("0x{:04X}", svid);
    return v;
}

std::vector<AltModeView> alternate_modes(std::span<const bos::BillboardAltMode> modes) {
    std::vector<AltModeView> out;
    out.reserve(modes.size());
    for (const auto& mode : modes) out.push_back(view(mode.svid, mode.alternate_mode, mode.state));
    return out;
}

std::string summarise(std::span<const AltModeView> modes) {
    std::string out;
    for (const auto& mode : modes) {
        if (!out.empty()) out += ", ";
        out += mode.label;
    }
    return out;
}

std::optional<BillboardDiagnosis> diagnose(std::optional<std::uint8_t> device_class, const BosDescriptor* bos) {
    BillboardDiagnosis d;
    // An empty device_class compares unequal to the constant, so a missing class counts as not
    // Billboard.
    d.enumerated_as_billboard = device_class == kBillboardDeviceClass;
    if (bos) {
        const auto* capability = bos->find(bos::kBillboardCode);
        // A null bos, a missing capability or one holding another type all leave all_modes empty.
        if (const auto* billboard = capability ? capability->get_if<bos::BosCapability::Billboard>() : nullptr) {
            d.all_modes = alternate_modes(billboard->modes);
        }
    }
    // Without the Billboard class and without modes there is nothing to report. Past this line a
    // device not enumerated as Billboard has at least one mode, which the last branch below relies
    // on when it says that modes are declared.
    if (!d.enumerated_as_billboard && d.all_modes.empty()) return std::nullopt;

    // Both lists are filtered copies; modes in any other state appear only in all_modes.
    d.failed_modes = with_state(d.all_modes, AltModeState::AttemptedFailed);
    d.configured_modes = with_state(d.all_modes, AltModeState::Configured);

    bool advise = true;
    // One failed mode decides the outcome even if others are configured: with DisplayPort
    // configured and 0x1234 failed, the summary names only 0x1234.
    if (!d.failed_modes.empty()) {
        const std::string failed = summarise(d.failed_modes);
        d.summary = d.enumerated_as_billboard
                        ? sentence(
                              "Alternate Mode nicht konfiguriert: {}. Das Gerät meldet sich als Billboard, weil "
                              "die Aushandlung fehlschlug.",
                              "Alternate mode not configured: {}. The device presents itself as a Billboard "
                              "device because negotiation failed.",
                              failed)
                        : sentence(
                              "Das Gerät deklariert Alternate Modes und meldet {} als fehlgeschlagen, enumeriert "
                              "aber nicht als Billboard.",
                              "The device declares alternate modes and reports {} as failed, but does not "
                              "enumerate as a Billboard device.",
                              failed);
    } else if (d.enumerated_as_billboard) {
        // This also covers a Billboard device without a usable descriptor; its mode lists are
        // empty, so no mode can be named.
        d.summary = d.configured_modes.empty()
                        ? sentence(
                              "Das Gerät meldet sich als Billboard — die Alternate-Mode-Aushandlung ist "
                              "fehlgeschlagen. Welcher Modus betroffen ist, nennt es nicht.",
                              "The device presents itself as a Billboard device — alternate mode negotiation "
                              "failed. It does not say which mode is affected.")
                        : sentence(
                              "Das Gerät meldet sich als Billboard, obwohl es {} als konfiguriert ausweist. "
                              "Mindestens eine Funktion fehlt.",
                              "The device presents itself as a Billboard device although it reports {} as "
                              "configured. At least one function is missing.",
                              summarise(d.configured_modes));
    } else {
        // The one outcome without recommendations: no mode failed and the device does not
        // enumerate as Billboard.
        advise = false;
        d.summary =
            d.configured_modes.empty()
                ? sentence("Das Gerät deklariert Alternate Modes, hat aber keinen versucht.",
                           "The device declares alternate modes but has not attempted any.")
                : sentence("Alternate Mode aktiv: {}.", "Alternate mode active: {}.", summarise(d.configured_modes));
    }
    if (advise) d.recommendation_keys.assign(std::begin(kRecommendationKeys), std::end(kRecommendationKeys));
    return d;
}

namespace json = kalvera_platform::json;

template <class Sink>
void write_json(Sink& sink, const AltModeView& v) {
    sink.begin_object();
    json::field(sink, "svid", v.svid);
    json::field(sink, "svidName", v.svid_name);
    json::field(sink, "label", v.label);
    json::field(sink, "alternateMode", v.alternate_mode);
    json::field(sink, "state", v.state);
    sink.end_object();
}

// diagnose assigns neither quality nor source, so for its results these two fields carry the
// values a BillboardDiagnosis starts with.
template <class Sink>
void write_json(Sink& sink, const BillboardDiagnosis& v) {
    sink.begin_object();
    json::field(sink, "enumeratedAsBillboard", v.enumerated_as_billboard);
    json::field(sink, "failedModes", v.failed_modes);
    json::field(sink, "configuredModes", v.configured_modes);
    json::field(sink, "allModes", v.all_modes);
    json::field(sink, "summary", v.summary);
    json::field(sink, "recommendationKeys", v.recommendation_keys);
    json::field(sink, "quality", v.quality);
    json::field(sink, "source", v.source);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(AltModeView);
KALVERA_JSON_INSTANTIATE(BillboardDiagnosis);

}  // namespace kalvera_core::typec::billboard
