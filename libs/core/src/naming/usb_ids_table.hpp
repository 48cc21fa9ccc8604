#pragma once

// The compiled form of the public USB ID list: vendors sorted by id, each with
// its products sorted by id in one shared array, and every name in one pool
// of UTF-8 text. The definitions are generated at build time from usb.ids.

#include <cstddef>
#include <cstdint>

namespace kalvera_core::naming::usb_ids {

struct VendorEntry {
    std::uint16_t vid;
    std::uint16_t name_length;
    std::uint32_t name_offset;    // into kNamePool
    std::uint32_t first_product;  // into kProducts
    std::uint32_t product_count;
};

struct ProductEntry {
    std::uint16_t pid;
    std::uint16_t name_length;
    std::uint32_t name_offset;  // into kNamePool
};

extern const VendorEntry kVendors[];
extern const std::size_t kVendorCount;
extern const ProductEntry kProducts[];
extern const std::size_t kProductCount;
extern const char kNamePool[];
extern const char kEdition[];

}  // namespace kalvera_core::naming::usb_ids
