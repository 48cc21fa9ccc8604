/*
 * Turns a MacError into text for people and into the platform-neutral error type. Both conversions
 * visit the error's variant with one handler per kind, so a new kind without a handler fails to
 * compile in both places. The text is made only when asked for, in the requested language.
 */
#include "kalvera_macos/error.hpp"

#include <fmt/format.h>

#include "kalvera_platform/overloaded.hpp"

namespace kalvera_macos::error {

std::string MacError::text(kalvera_i18n::UiLanguage lang) const {
    const bool en = lang == kalvera_i18n::UiLanguage::English;
    return std::visit(kalvera_platform::Overloaded{
                          [&](const IoKit& e) {
                              // The cast makes negative codes print as their bit pattern. With
                              // {:#010x} the width of ten includes the "0x", so -1 becomes
                              // 0xffffffff and 5 becomes 0x00000005.
                              const auto code = static_cast<std::uint32_t>(e.code);
                              return en ? fmt::format("IOKit error {:#010x} in '{}'", code, e.operation)
                                        : fmt::format("IOKit-Fehler {:#010x} bei '{}'", code, e.operation);
                          },
                          [&](const DeviceDisappeared& e) {
                              return en ? fmt::format("Device disappeared during '{}'", e.operation)
                                        : fmt::format("Gerät verschwand während '{}'", e.operation);
                          },
                          [&](const InvalidArgument& e) {
                              // Only the frame around e.message follows lang. The message itself
                              // was worded when the error was created and keeps the language of
                              // that moment.
                              return en ? fmt::format("Invalid argument for '{}': {}", e.operation, e.message)
                                        : fmt::format("Ungültiges Argument für '{}': {}", e.operation, e.message);
                          },
                          [&](const Timeout& e) {
                              return en ? fmt::format("Timeout in '{}' after {} ms", e.operation, e.milliseconds)
                                        : fmt::format("Zeitüberschreitung bei '{}' nach {} ms", e.operation,
                                                      e.milliseconds);
                          },
                      },
                      value);
}

// Uses the interface language at the time of the call, so the same error can read differently
// after a language change.
std::string MacError::message() const { return text(kalvera_i18n::language()); }

// Takes the error by value so that the handlers can move the message out of it. The operation is
// copied into a std::string that the result owns.
kalvera_platform::error::PlatformError to_platform_error(MacError error) {
    using PE = kalvera_platform::error::PlatformError;
    return std::visit(
        kalvera_platform::Overloaded{
            [](MacError::IoKit& e) -> PE {
                // The code is carried over with the same unsigned cast as in text, so both show
                // the same number for one error.
                return {PE::Os{static_cast<std::uint32_t>(e.code), std::string(e.operation)}};
            },
            [](MacError::DeviceDisappeared& e) -> PE { return {PE::DeviceDisappeared{std::string(e.operation)}}; },
            [](MacError::InvalidArgument& e) -> PE {
                // The platform type receives an invalid argument as a Backend error; operation and
                // message survive, the distinction itself does not.
                return {PE::Backend{std::string(e.operation), std::move(e.message)}};
            },
            [](MacError::Timeout& e) -> PE {
                return {PE::Timeout{std::string(e.operation), e.milliseconds}};
            },
        },
        error.value);
}

}  // namespace kalvera_macos::error
