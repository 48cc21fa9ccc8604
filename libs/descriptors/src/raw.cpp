/*
 * Copies a borrowed descriptor view into an owning RawDescriptor, with its offset and byte count
 * kept as the span.
 */
#include "kalvera_descriptors/raw.hpp"

namespace kalvera_descriptors::raw {

RawDescriptor RawDescriptor::from_ref(const DescriptorView& view) {
    return RawDescriptor{
        .descriptor_type = view.descriptor_type,
        .bytes = std::vector<std::uint8_t>(view.bytes.begin(), view.bytes.end()),
        .span = Span{.start = view.offset, .len = view.bytes.size()},
    };
}

}  // namespace kalvera_descriptors::raw
