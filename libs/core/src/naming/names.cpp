/*
 * Chooses the vendor and display names of a USB device from several sources in a fixed order. The
 * first source with text left after cleaning wins, and a display name ends in a generic one built
 * from the ids.
 */
#include <fmt/format.h>

#include "kalvera_core/naming.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_core::naming {

namespace {

std::optional<std::string> cleaned(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = sanitize(*value);
    // Text that cleaning empties counts as missing, so the next source gets its turn.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> vendor_name(const UsbDevice& device) {
    if (auto stored = cleaned(device.vendor_name)) return stored;
    if (auto listed = usb_ids_vendor(device.vid)) return listed;
    return cleaned(device.manufacturer);
}

std::string display_name(const UsbDevice& device) {
    if (auto product = cleaned(device.product)) return std::move(*product);
    if (auto stored = cleaned(device.product_name)) return std::move(*stored);
    if (auto listed = usb_ids_product(device.vid, device.pid)) return std::move(*listed);
    return generic_device_name(device.vid, device.pid);
}

std::string generic_device_name(std::uint16_t vid, std::uint16_t pid) {
    // Ids are padded to four digits: 0xA and 0x1BC give "000A:01BC".
    return fmt::format("{}{:04X}:{:04X}", kalvera_i18n::pick("USB-Gerät ", "USB device "), vid, pid);
}

}  // namespace kalvera_core::naming
