/*
 * Works out what kind of device a USB device is from its class codes. categorize trusts the device
 * descriptor's class when it carries one; classes 0x00 and 0xEF leave the answer to the
 * interfaces, so there the interface and compatible-id triples go through map_class and are
 * gathered as a set of bits. The set is then read out in kPriority order, which decides the main
 * category and the order of the sub-categories. priority_rank gives the same order as a number.
 * Nothing is kept between calls.
 */
#include "kalvera_core/categorize.hpp"

#include <algorithm>

namespace kalvera_core::categorize {

namespace {

using C = DeviceCategory;

// The priority order; "hub" and "unknown" follow everything.
constexpr std::array<C, 15> kPriority = {
    C::Storage, C::Video, C::Camera,    C::Audio,  C::Network,   C::Printer, C::CardReader, C::Keyboard,
    C::Mouse,   C::Hid,   C::Bluetooth, C::Serial, C::Billboard, C::Vendor,  C::Other,
};
// Equals the size of kPriority, so hub and unknown rank just behind its last entry, index 14;
// extend both together.
constexpr std::uint8_t kLastRank = 15;

// The set is 32 bits wide, so each category's enum value must stay below 32.
constexpr std::uint32_t bit(C category) noexcept { return 1U << static_cast<unsigned>(category); }

}  // namespace

std::uint8_t priority_rank(DeviceCategory category) noexcept {
    for (std::size_t i = 0; i < kPriority.size(); ++i) {
        if (kPriority[i] == category) return static_cast<std::uint8_t>(i);
    }
    return kLastRank;
}

DeviceCategory map_class(const ClassTriple& triple) noexcept {
    const auto [cls, subclass, protocol] = triple;
    switch (cls) {
        case 0x01:
            return C::Audio;
        case 0x02:
            return subclass == 0x02 ? C::Serial : C::Network;
        case 0x03:
            // For HID the protocol alone decides: 0x01 is a keyboard, 0x02 a mouse, whatever the
            // subclass.
            if (protocol == 0x01) return C::Keyboard;
            if (protocol == 0x02) return C::Mouse;
            return C::Hid;
        case 0x06:
            return C::Camera;
        case 0x07:
            return C::Printer;
        case 0x08:
            return C::Storage;
        case 0x09:
            return C::Hub;
        case 0x0A:
            return C::Network;
        case 0x0B:
            return C::CardReader;
        case 0x0E:
            return subclass == 0x01 ? C::Camera : C::Video;
        case 0x10:
            return C::Audio;
        case 0x11:
            return C::Billboard;
        case 0xE0:
            return C::Bluetooth;
        case 0xFF:
            return C::Vendor;
        default:
            return C::Other;
    }
}

Categorization categorize(const DeviceDescriptorInfo& descriptor, std::span<const ClassTriple> interface_triples,
                          std::span<const ClassTriple> compatible_id_triples) {
    Categorization result;
    const std::uint8_t device_class = descriptor.b_device_class;
    // A class outside the table still ends here, as Other with DeviceClass evidence; the
    // interfaces are not consulted.
    if (device_class != 0x00 && device_class != 0xEF) {
        result.category =
            map_class({descriptor.b_device_class, descriptor.b_device_sub_class, descriptor.b_device_protocol});
        result.evidence = CategoryEvidence::DeviceClass;
        return result;
    }

    std::uint32_t found = 0;
    auto collect = [&found](std::span<const ClassTriple> triples) {
        for (const auto& triple : triples) {
            const C category = map_class(triple);
            // Unknown classes leave no bit, so a device with nothing else ends as Unknown, not
            // Other.
            if (category != C::Other) found |= bit(category);
        }
    };
    collect(interface_triples);
    collect(compatible_id_triples);

    if (found == 0) {
        result.category = C::Unknown;
        result.evidence = CategoryEvidence::None;
        return result;
    }

    // Members in priority order, "hub" (the only one outside it) last.
    std::vector<C> members;
    for (C category : kPriority) {
        if (found & bit(category)) members.push_back(category);
    }
    if (found & bit(C::Hub)) members.push_back(C::Hub);

    // front() needs a non-empty list. That holds because map_class yields, besides Other, just hub
    // and members of kPriority; a new category must join kPriority too. Hub alone gives Other with
    // hub as sub-category and is not composite, while storage plus hub gives Storage with hub
    // below it.
    if (members.front() == C::Hub) {
        result.category = C::Other;
        result.sub_categories = members;
    } else {
        result.category = members.front();
        result.sub_categories.assign(members.begin() + 1, members.end());
    }
    result.is_composite = members.size() > 1;
    result.evidence = interface_triples.empty() ? CategoryEvidence::CompatibleIds : CategoryEvidence::InterfaceClasses;
    return result;
}

}  // namespace kalvera_core::categorize
