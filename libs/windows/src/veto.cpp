/*
 * Builds the sentence shown for a refused removal in two steps. A switch maps the veto kind to a
 * German and an English pattern, then the UI language read at the call selects one of them and the
 * component's name replaces its "{}". Patterns that do not mention the component skip the
 * formatting step. Nothing is kept between calls, so a language change takes effect with the next
 * sentence.
 */
#include "kalvera_windows/veto.hpp"

#include <fmt/format.h>

#include "kalvera_i18n/language.hpp"

namespace kalvera_windows {

using kalvera_platform::types::management::PnpVetoType;

namespace {

// Both views point at string literals, so a returned pair stays valid after texts() ends.
struct Texts {
    std::string_view de;
    std::string_view en;
};

// "{}" stands for the component's name.
Texts texts(PnpVetoType kind) {
    switch (kind) {
        case PnpVetoType::Unknown:
            return {"{} blockiert das Entfernen; Windows nennt keinen Grund.",
                    "{} is blocking removal; Windows gives no reason."};
        case PnpVetoType::LegacyDevice:
            return {"{} ist ein Legacy-Gerät ohne Unterstützung für sicheres Entfernen.",
                    "{} is a legacy device without support for safe removal."};
        case PnpVetoType::PendingClose:
            return {"{} schließt das Gerät gerade — ein zweiter Versuch gleich hilft oft.",
                    "{} is closing the device — a second attempt shortly after often works."};
        case PnpVetoType::WindowsApp:
            return {"{} hat das Gerät noch geöffnet.", "{} still has the device open."};
        case PnpVetoType::WindowsService:
            return {"Der Dienst {} benutzt das Gerät noch.", "The service {} is still using the device."};
        case PnpVetoType::OutstandingOpen:
            return {"{} hält noch ein Handle auf das Gerät offen.", "{} still holds an open handle to the device."};
        // These three kinds share one sentence, with the name in parentheses: "usbstor" gives "The
        // driver (usbstor) does not allow removal."
        case PnpVetoType::Device:
        case PnpVetoType::Driver:
        case PnpVetoType::LegacyDriver:
            return {"Der Treiber ({}) lässt das Entfernen nicht zu.", "The driver ({}) does not allow removal."};
        case PnpVetoType::IllegalDeviceRequest:
            return {"Windows hat die Anfrage abgelehnt — das Gerät ist nicht entfernbar.",
                    "Windows rejected the request — the device cannot be removed."};
        case PnpVetoType::InsufficientPower:
            return {"Windows meldet unzureichende Stromversorgung für diesen Vorgang.",
                    "Windows reports insufficient power for this operation."};
        case PnpVetoType::NonDisableable:
            return {"Dieses Gerät kann im laufenden Betrieb nicht entfernt werden.",
                    "This device cannot be removed while the system is running."};
        case PnpVetoType::InsufficientRights:
            return {"Für diese Aktion fehlen die Rechte.", "Insufficient rights for this action."};
    }
    // Reached only by a value that matches no case above, such as a number cast to the enum; it
    // repeats the wording of Unknown. Because the switch has no default, compilers can warn when
    // an enumerator is not handled.
    return {"{} blockiert das Entfernen; Windows nennt keinen Grund.",
            "{} is blocking removal; Windows gives no reason."};
}

}  // namespace

std::string veto_explanation(PnpVetoType kind, std::string_view component) {
    // Read once, so the pattern and the substitute for an empty name come out in the same
    // language.
    const auto lang = kalvera_i18n::language();
    const auto [de, en] = texts(kind);
    const std::string_view pattern = kalvera_i18n::pick(lang, de, en);
    const std::string_view name =
        component.empty() ? kalvera_i18n::pick(lang, "Eine Komponente", "A component") : component;
    // A pattern without a placeholder is returned unchanged and the name is dropped:
    // InsufficientRights with "x" gives "Insufficient rights for this action."
    if (pattern.find("{}") == std::string_view::npos) return std::string(pattern);
    // The pattern is chosen at run time, so fmt::runtime is needed to get past fmt's compile-time
    // check. Only the pattern is parsed, not the name; a stray brace in a pattern would make fmt
    // throw here.
    return fmt::format(fmt::runtime(pattern), name);
}

}  // namespace kalvera_windows
