#pragma once

// Sorting a device into categories from its USB class codes.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_platform/types/device.hpp"

namespace kalvera_core::categorize {

using kalvera_platform::types::descriptor::DeviceDescriptorInfo;
using kalvera_platform::types::device::DeviceCategory;

// (class, subclass, protocol).
using ClassTriple = std::array<std::uint8_t, 3>;

// Where a category came from.
enum class CategoryEvidence : std::uint8_t {
    DeviceClass,       // the device descriptor's class code
    InterfaceClasses,  // the class codes of the device's interfaces
    CompatibleIds,     // class codes given as compatible ids, or the category the platform stored
    None,              // no class information
};

struct Categorization {
    DeviceCategory category = DeviceCategory::Unknown;
    std::vector<DeviceCategory> sub_categories;  // in priority order
    bool is_composite = false;
    CategoryEvidence evidence = CategoryEvidence::None;

    friend bool operator==(const Categorization&, const Categorization&) = default;
};

// The category of one class triple; never "unknown".
[[nodiscard]] DeviceCategory map_class(const ClassTriple& triple) noexcept;

// Position in the priority order, 0 ("storage") to 14 ("other"); "hub" and
// "unknown" rank 15, behind everything.
[[nodiscard]] std::uint8_t priority_rank(DeviceCategory category) noexcept;

// A device class other than 0x00 and 0xEF decides alone; otherwise the
// interface triples and then the compatible-id triples are mapped, "other"
// is dropped, and the highest-priority category found is the primary one.
// Only the three class fields of `descriptor` are read.
[[nodiscard]] Categorization categorize(const DeviceDescriptorInfo& descriptor,
                                        std::span<const ClassTriple> interface_triples,
                                        std::span<const ClassTriple> compatible_id_triples);

}  // namespace kalvera_core::categorize

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::categorize::CategoryEvidence> {
    using E = kalvera_core::categorize::CategoryEvidence;
    static constexpr std::string_view type_name = "CategoryEvidence";
    static constexpr EnumWord<E> words[] = {
        {E::DeviceClass, "deviceClass", "DeviceClass"},
        {E::InterfaceClasses, "interfaceClasses", "InterfaceClasses"},
        {E::CompatibleIds, "compatibleIds", "CompatibleIds"},
        {E::None, "none", "None"},
    };
};
