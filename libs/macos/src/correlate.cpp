/*
 * Finds the instance id of the USB device a registry service belongs to. usb_instance_of climbs to
 * the nearest USB device, and instance_id_of builds the id from its location, vendor and product
 * numbers.
 */
#include "kalvera_macos/correlate.hpp"

#include "kalvera_macos/model/instance_id.hpp"

namespace kalvera_macos::correlate {
namespace {

std::optional<std::int64_t> int_in(const iokit::PropertyMap& props, std::string_view key, std::int64_t max) {
    auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    const auto* i = it->second.as_int();
    // These bounds keep the narrowing casts in instance_id_of from losing bits.
    if (!i || *i < 0 || *i > max) return std::nullopt;
    return *i;
}

}  // namespace

std::optional<std::string> instance_id_of(const iokit::IoObject& service) {
    const auto props = service.properties({"locationID", "idVendor", "idProduct"});
    const auto loc = int_in(props, "locationID", 0xFFFFFFFF);
    const auto vid = int_in(props, "idVendor", 0xFFFF);
    const auto pid = int_in(props, "idProduct", 0xFFFF);
    if (!loc || !vid || !pid) return std::nullopt;
    return model::device_instance_id(static_cast<std::uint32_t>(*loc), static_cast<std::uint16_t>(*vid),
                                     static_cast<std::uint16_t>(*pid));
}

std::optional<std::string> usb_instance_of(iokit::IoObject service) {
    constexpr int kMaxObjects = 32;
    for (int i = 0; i < kMaxObjects && !service.is_null(); ++i) {
        // The first device met decides: if its numbers are unusable the result is none, and the
        // climb does not go on to a hub above it.
        if (service.conforms_to("IOUSBHostDevice")) return instance_id_of(service);
        service = service.parent();
    }
    return std::nullopt;
}

}  // namespace kalvera_macos::correlate
