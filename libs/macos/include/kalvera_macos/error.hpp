#pragma once

// The one error type of the macOS platform layer. Every failure names the
// operation that failed: an IOKit or system call by its function name, or one
// of the layer's own operations by its name. Operation names are static texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/error.hpp"

namespace kalvera_macos::error {

struct MacError {
    // A failing IOKit call and its return code (−1 where the call returned nothing).
    struct IoKit {
        std::string_view operation;
        std::int32_t code = 0;
        friend bool operator==(const IoKit&, const IoKit&) = default;
    };
    // A device that no registry service carries any more.
    struct DeviceDisappeared {
        std::string_view operation;
        friend bool operator==(const DeviceDisappeared&, const DeviceDisappeared&) = default;
    };
    // An argument the layer cannot use.
    struct InvalidArgument {
        std::string message;
        std::string_view operation;
        friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
    };
    // An operation that did not finish in time.
    struct Timeout {
        std::string_view operation;
        std::uint64_t milliseconds = 0;
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };

    using Variant = std::variant<IoKit, DeviceDisappeared, InvalidArgument, Timeout>;
    Variant value;

    [[nodiscard]] static MacError io_kit(std::string_view operation, std::int32_t code) {
        return {IoKit{operation, code}};
    }
    [[nodiscard]] static MacError device_disappeared(std::string_view operation) {
        return {DeviceDisappeared{operation}};
    }
    [[nodiscard]] static MacError invalid_argument(std::string_view operation, std::string message) {
        return {InvalidArgument{std::move(message), operation}};
    }
    [[nodiscard]] static MacError timeout(std::string_view operation, std::uint64_t milliseconds) {
        return {Timeout{operation, milliseconds}};
    }

    // The display text in the given language.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    // The display text in the UI language of the moment.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const MacError&, const MacError&) = default;
};

// The error of the platform seams carrying the same data.
[[nodiscard]] kalvera_platform::error::PlatformError to_platform_error(MacError error);

}  // namespace kalvera_macos::error
