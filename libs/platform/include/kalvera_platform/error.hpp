#pragma once

// The one error type of the platform seams (bus enumeration and system power).
// It has no JSON form: callers show it by its text at once.

#include <cstdint>
#include <string>
#include <variant>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/types/capability.hpp"
#include "kalvera_platform/types/management.hpp"

namespace kalvera_platform::error {

struct PlatformError {
    struct NotAvailable {
        std::string operation;
        types::capability::CapabilityBlocker reason = types::capability::CapabilityBlocker::PlatformUnsupported;
        friend bool operator==(const NotAvailable&, const NotAvailable&) = default;
    };
    struct ElevationDeclined {
        friend bool operator==(const ElevationDeclined&, const ElevationDeclined&) = default;
    };
    struct DeviceDisappeared {
        std::string operation;
        friend bool operator==(const DeviceDisappeared&, const DeviceDisappeared&) = default;
    };
    struct Timeout {
        std::string operation;
        std::uint64_t milliseconds = 0;
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct Os {
        std::uint32_t code = 0;
        std::string operation;
        friend bool operator==(const Os&, const Os&) = default;
    };
    struct Fixture {
        std::string fixture;
        std::string message;
        friend bool operator==(const Fixture&, const Fixture&) = default;
    };
    struct Backend {
        std::string operation;
        std::string message;
        friend bool operator==(const Backend&, const Backend&) = default;
    };

    // In this order; a management failure is carried whole and shows its own text.
    using Variant = std::variant<NotAvailable, ElevationDeclined, DeviceDisappeared, Timeout, Os,
                                 types::management::ManagementError, Fixture, Backend>;
    Variant value;

    // The text in the given language.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    // The text in the current UI language.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace kalvera_platform::error
