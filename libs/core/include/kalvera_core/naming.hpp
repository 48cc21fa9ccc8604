#pragma once

// The one place where a device's shown names are chosen and cleaned, and the
// lookups in the public USB ID list (usb.ids) that is compiled into the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_platform/types/device.hpp"

namespace kalvera_core::naming {

using kalvera_platform::types::device::UsbDevice;

// Longest cleaned name in characters (code points); longer names keep the
// first 95 characters and end in "…".
inline constexpr std::size_t kMaxNameCharacters = 96;

// Drops control, formatting and invisible characters, trims White_Space at both
// ends and shortens to 96 characters. Bytes that are not well-formed UTF-8
// become U+FFFD. Never fails; may return an empty text.
[[nodiscard]] std::string sanitize(std::string_view text);

// The vendor's name in the USB ID list, cleaned; none when the list has no
// such vendor (or only an empty name for it).
[[nodiscard]] std::optional<std::string> usb_ids_vendor(std::uint16_t vid);

// The product's name under its vendor in the USB ID list, cleaned; none when
// the list has no such product.
[[nodiscard]] std::optional<std::string> usb_ids_product(std::uint16_t vid, std::uint16_t pid);

// The edition of the built-in USB ID list ("2025.07.26"); empty when the list
// names none.
[[nodiscard]] std::string_view usb_ids_edition() noexcept;

// The stored list name, else the list's name for the vendor id, else the
// device's manufacturer string; each cleaned and taken only when not empty.
[[nodiscard]] std::optional<std::string> vendor_name(const UsbDevice& device);

// The device's product string, else the stored list name, else the list's name
// for (vid, pid), each cleaned and taken only when not empty; otherwise
// "USB device 05AC:12A8" ("USB-Gerät …" in German) in the UI language of the moment.
[[nodiscard]] std::string display_name(const UsbDevice& device);

// "USB device VVVV:PPPP" or "USB-Gerät VVVV:PPPP" in the current UI language.
[[nodiscard]] std::string generic_device_name(std::uint16_t vid, std::uint16_t pid);

}  // namespace kalvera_core::naming
