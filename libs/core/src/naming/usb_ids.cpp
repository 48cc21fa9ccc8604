/*
 * Looks up vendor and product names in the compiled USB ID table by binary search. A product is
 * found through its vendor, whose entry names the slice of the product array to search.
 */
#include <algorithm>
#include <string_view>

#include "kalvera_core/naming.hpp"
#include "naming/usb_ids_table.hpp"

namespace kalvera_core::naming {

namespace {

template <class Entry>
std::optional<std::string> cleaned_name(const Entry& entry) {
    // Pool names are delimited by offset and length, not by a terminator.
    std::string name = sanitize(std::string_view(usb_ids::kNamePool + entry.name_offset, entry.name_length));
    if (name.empty()) return std::nullopt;
    return name;
}

const usb_ids::VendorEntry* find_vendor(std::uint16_t vid) {
    const auto* begin = usb_ids::kVendors;
    const auto* end = begin + usb_ids::kVendorCount;
    const auto* it =
        std::lower_bound(begin, end, vid, [](const usb_ids::VendorEntry& e, std::uint16_t v) { return e.vid < v; });
    // lower_bound yields the first id not below the wanted one: with 3 and 7 listed, 5 lands on 7,
    // so the match must be checked.
    return it != end && it->vid == vid ? it : nullptr;
}

}  // namespace

std::optional<std::string> usb_ids_vendor(std::uint16_t vid) {
    const auto* vendor = find_vendor(vid);
    if (!vendor) return std::nullopt;
    return cleaned_name(*vendor);
}

std::optional<std::string> usb_ids_product(std::uint16_t vid, std::uint16_t pid) {
    const auto* vendor = find_vendor(vid);
    if (!vendor) return std::nullopt;
    // Product ids repeat across vendors, so only this vendor's slice is searched; a count of 0
    // gives an empty range and no name.
    const auto* begin = usb_ids::kProducts + vendor->first_product;
    const auto* end = begin + vendor->product_count;
    const auto* it =
        std::lower_bound(begin, end, pid, [](const usb_ids::ProductEntry& e, std::uint16_t p) { return e.pid < p; });
    if (it == end || it->pid != pid) return std::nullopt;
    return cleaned_name(*it);
}

std::string_view usb_ids_edition() noexcept { return usb_ids::kEdition; }

}  // namespace kalvera_core::naming
