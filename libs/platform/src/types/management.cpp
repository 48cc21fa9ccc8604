/*
 * Turns management errors into user-facing text and writes action availability, capabilities and
 * eject results as JSON. Error text is chosen by the variant alternative held, then by language;
 * message() is the shortcut that takes the current UI language. The JSON writers change their
 * shape with the state of the value: a reason or veto details appear only where the state calls
 * for them.
 */
#include "kalvera_platform/types/management.hpp"

#include <fmt/format.h>

#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/overloaded.hpp"

namespace kalvera_platform::types::management {

std::string ManagementError::text(kalvera_i18n::UiLanguage lang) const {
    // Only English is tested for, so any other language value gets the German text.
    const bool en = lang == kalvera_i18n::UiLanguage::English;
    // An alternative that no lambda accepts stops the build, so a new error kind needs its text
    // here. The lambdas spell out std::string because std::visit needs one return type, and the
    // plain literals would otherwise give const char*.
    return std::visit(
        kalvera_platform::Overloaded{
            [&](const AccessDenied&) -> std::string {
                return en ? "Access denied (CR_ACCESS_DENIED) — elevation required"
                          : "Zugriff verweigert (CR_ACCESS_DENIED) — Elevation erforderlich";
            },
            [&](const ElevationDeclined&) -> std::string {
                return en ? "Elevation declined by the user" : "Elevation vom Nutzer abgelehnt";
            },
            [&](const DeviceGone&) -> std::string {
                return en ? "Device disappeared before the action completed"
                          : "Gerät verschwand, bevor die Aktion abgeschlossen war";
            },
            [&](const HubDriverUnsupported& e) -> std::string {
                return en ? fmt::format("Hub driver does not support this operation (code {})", e.code)
                          : fmt::format("Hub-Treiber unterstützt diese Operation nicht (Code {})", e.code);
            },
            [&](const PortCycleTimeout&) -> std::string {
                return en ? "Timeout waiting for the device after the port cycle"
                          : "Zeitüberschreitung beim Warten auf das Gerät nach dem Port-Cycle";
            },
            [&](const ConfigManager& e) -> std::string {
                return en ? fmt::format("Configuration Manager error {}", e.code)
                          : fmt::format("Configuration-Manager-Fehler {}", e.code);
            },
            [&](const Win32& e) -> std::string {
                return en ? fmt::format("Win32 error {}", e.code) : fmt::format("Win32-Fehler {}", e.code);
            },
            [&](const Vetoed& e) -> std::string {
                // The veto name is the enumerator's own name and is not translated; both languages
                // show the same word.
                const auto veto = json::enumerator_name(e.veto_type);
                return en ? fmt::format("Removal blocked by {} ({})", e.component, veto)
                          : fmt::format("Entfernen blockiert durch {} ({})", e.component, veto);
            },
        },
        value);
}

std::string ManagementError::message() const { return text(kalvera_i18n::language()); }

template <class Sink>
void write_json(Sink& sink, const ActionAvailability& availability) {
    sink.begin_object();
    json::field(sink, "state", availability.state());
    // "reason" is left out entirely for the other states, so readers must treat the key as
    // optional.
    if (availability.state() == ActionAvailability::State::Unsupported)
        json::field(sink, "reason", availability.reason());
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const ActionCapabilities& capabilities) {
    sink.begin_object();
    json::field(sink, "eject", capabilities.eject);
    json::field(sink, "disable", capabilities.disable);
    json::field(sink, "enable", capabilities.enable);
    json::field(sink, "restart", capabilities.restart);
    json::field(sink, "cyclePort", capabilities.cycle_port);
    json::field(sink, "renameLocal", capabilities.rename_local);
    json::field(sink, "writeFriendlyName", capabilities.write_friendly_name);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const EjectOutcome& outcome) {
    // The JSON type differs by kind: a result without a veto is a bare value, while a veto is an
    // object whose single key is the kind's word and whose value holds the details, as in
    // {"<word>":{"vetoType":...,"component":...}}.
    if (outcome.kind() != EjectOutcome::Kind::Vetoed) {
        json::put(sink, outcome.kind());
        return;
    }
    sink.begin_object();
    // The same word source must serve as key here, since readers tell a veto by this key.
    sink.key(json::json_word(outcome.kind()));
    sink.begin_object();
    json::field(sink, "vetoType", outcome.veto_type());
    json::field(sink, "component", outcome.component());
    sink.end_object();
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(ActionAvailability);
KALVERA_JSON_INSTANTIATE(ActionCapabilities);
KALVERA_JSON_INSTANTIATE(EjectOutcome);

}  // namespace kalvera_platform::types::management
