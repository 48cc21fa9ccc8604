/*
 * Turns a platform error into a sentence for the user, in English or German. text() visits the
 * variant in value and formats the details of the case at hand, while management errors supply
 * their own wording. message() is the same call with the current interface language.
 */
#include "kalvera_platform/error.hpp"

#include <fmt/format.h>

#include "kalvera_platform/overloaded.hpp"

namespace kalvera_platform::error {

std::string PlatformError::text(kalvera_i18n::UiLanguage lang) const {
    // Every language other than English gets the German text.
    const bool en = lang == kalvera_i18n::UiLanguage::English;
    // There is no catch-all handler, so an alternative added to the variant needs a handler here
    // before this compiles.
    return std::visit(
        kalvera_platform::Overloaded{
            [&](const NotAvailable& e) -> std::string {
                // The reason goes in as its enumerator name, which is the same in both languages.
                const auto reason = json::enumerator_name(e.reason);
                return en ? fmt::format("Operation '{}' is not available ({})", e.operation, reason)
                          : fmt::format("Operation '{}' ist nicht verfügbar ({})", e.operation, reason);
            },
            [&](const ElevationDeclined&) -> std::string {
                // Builds the matching ManagementError just to borrow its text, so a declined
                // elevation reads the same whichever error type reports it.
                return types::management::ManagementError{types::management::ManagementError::ElevationDeclined{}}.text(
                    lang);
            },
            [&](const DeviceDisappeared& e) -> std::string {
                return en ? fmt::format("Device disappeared during '{}'", e.operation)
                          : fmt::format("Gerät verschwand während '{}'", e.operation);
            },
            [&](const Timeout& e) -> std::string {
                // An operation "scan" with 500 gives "Timeout during 'scan' after 500 ms".
                return en ? fmt::format("Timeout during '{}' after {} ms", e.operation, e.milliseconds)
                          : fmt::format("Zeitüberschreitung bei '{}' nach {} ms", e.operation, e.milliseconds);
            },
            [&](const Os& e) -> std::string {
                return en ? fmt::format("Operating system error {} during '{}'", e.code, e.operation)
                          : fmt::format("Betriebssystemfehler {} bei '{}'", e.code, e.operation);
            },
            [&](const types::management::ManagementError& e) -> std::string { return e.text(lang); },
            [&](const Fixture& e) -> std::string {
                return en ? fmt::format("Fixture '{}' is invalid: {}", e.fixture, e.message)
                          : fmt::format("Fixture '{}' ist ungültig: {}", e.fixture, e.message);
            },
            [&](const Backend& e) -> std::string {
                return en ? fmt::format("Backend error during '{}': {}", e.operation, e.message)
                          : fmt::format("Backend-Fehler bei '{}': {}", e.operation, e.message);
            },
        },
        value);
}

// Asks for the language on each call, so the same error can read differently after a language
// switch.
std::string PlatformError::message() const { return text(kalvera_i18n::language()); }

}  // namespace kalvera_platform::error
