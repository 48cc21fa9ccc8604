/*
 * Turns a configuration blob into a tree of interfaces, alternates and endpoints in a single pass.
 * Meaning depends on order: `current` holds the interface alternate being built, endpoints attach
 * to it, and a companion attaches to the endpoint last added. push_alternate files the alternate
 * under its interface number when the next interface descriptor arrives or the walk ends.
 * Descriptors that are not decoded are mostly kept raw, with the open alternate or with the tree.
 * A structural fault after the first descriptor leaves a partial tree, whereas an interface or
 * endpoint descriptor that is too short fails the whole parse.
 */
#include "kalvera_descriptors/config.hpp"

#include <algorithm>
#include <utility>

#include "bytes.hpp"

namespace kalvera_descriptors::config {

namespace {

using detail::Bytes;
using detail::le16;

// `pos` must have passed check_walk_step, which guarantees the type byte and all `length` bytes.
raw::RawDescriptor undecoded(Bytes b, std::size_t pos, std::uint8_t length) {
    return raw::RawDescriptor::from_ref(
        raw::DescriptorView{.bytes = b.subspan(pos, length), .offset = pos, .descriptor_type = b[pos + 1]});
}

// Reads up to pos + 8 without checking, so the caller compares `length` with the minimum first;
// the same holds for the other decoders here.
InterfaceAlternate decode_interface(Bytes b, std::size_t pos, std::uint8_t length) {
    InterfaceAlternate alt;
    alt.b_interface_number = b[pos + 2];
    alt.b_alternate_setting = b[pos + 3];
    alt.b_num_endpoints = b[pos + 4];
    alt.b_interface_class = b[pos + 5];
    alt.b_interface_sub_class = b[pos + 6];
    alt.b_interface_protocol = b[pos + 7];
    alt.i_interface = b[pos + 8];
    alt.span = raw::Span{pos, length};
    // The declared count is only a hint for the allocation; the list grows by the endpoints
    // actually found.
    alt.endpoints.reserve(std::min<std::size_t>(alt.b_num_endpoints, kMaxEndpointsPerAlternate));
    return alt;
}

Endpoint decode_endpoint(Bytes b, std::size_t pos, std::uint8_t length) {
    const std::uint8_t address = b[pos + 2];
    const std::uint16_t w_max_packet_size = le16(b, pos + 4);
    // An address of 0x81 gives endpoint 1, direction In. A wMaxPacketSize of 0x1400 splits into a
    // packet size of 1024 (low 11 bits) and 2 additional transactions (bits 11 and 12). The
    // companion stays empty until its own descriptor follows.
    return Endpoint{
        .b_endpoint_address = address,
        .endpoint_number = static_cast<std::uint8_t>(address & 0x0F),
        .direction = (address & 0x80) ? Direction::In : Direction::Out,
        .transfer_type = static_cast<TransferType>(b[pos + 3] & 0x03),
        .w_max_packet_size = w_max_packet_size,
        .max_packet_size = static_cast<std::uint16_t>(w_max_packet_size & 0x07FF),
        .additional_transactions = static_cast<std::uint8_t>((w_max_packet_size >> 11) & 0x03),
        .b_interval = b[pos + 6],
        .companion = std::nullopt,
        .span = raw::Span{pos, length},
    };
}

InterfaceAssociation decode_association(Bytes b, std::size_t pos, std::uint8_t length) {
    return InterfaceAssociation{
        .b_first_interface = b[pos + 2],
        .b_interface_count = b[pos + 3],
        .b_function_class = b[pos + 4],
        .b_function_sub_class = b[pos + 5],
        .b_function_protocol = b[pos + 6],
        .i_function = b[pos + 7],
        .span = raw::Span{pos, length},
    };
}

SsEndpointCompanion decode_companion(Bytes b, std::size_t pos, std::uint8_t length) {
    return SsEndpointCompanion{
        .b_max_burst = b[pos + 2],
        .bm_attributes = b[pos + 3],
        .w_bytes_per_interval = le16(b, pos + 4),
        .span = raw::Span{pos, length},
    };
}

}  // namespace

// Files an alternate under its interface number, opening a group at the first sight of that
// number. Alternates of one interface need not be adjacent in the blob, and groups keep the order
// of first appearance. A repeated alternate setting is appended, not replaced.
std::expected<void, DescriptorError> push_alternate(ConfigurationTree& tree,
                                                    std::optional<InterfaceAlternate> alternate) {
    // Lets the parser call this without a test when no interface has been opened yet.
    if (!alternate) return {};
    for (auto& group : tree.interfaces) {
        if (group.b_interface_number == alternate->b_interface_number) {
            group.alternates.push_back(std::move(*alternate));
            return {};
        }
    }
    // The limit counts distinct interface numbers, so further alternates of a known interface
    // still pass.
    if (tree.interfaces.size() >= kMaxInterfaceNumbers) return std::unexpected(DescriptorError::too_many_descriptors());
    InterfaceGroup group;
    group.b_interface_number = alternate->b_interface_number;
    group.alternates.push_back(std::move(*alternate));
    tree.interfaces.push_back(std::move(group));
    return {};
}

std::expected<ConfigurationTree, DescriptorError> parse_configuration(std::span<const std::uint8_t> bytes) {
    const Bytes b = bytes;
    if (auto error = detail::check_type_and_length(b, kConfigurationDescriptorType, kConfigurationMinLength))
        return std::unexpected(*error);
    if (b.size() < kConfigurationMinLength) return std::unexpected(DescriptorError::truncated(b.size()));
    const auto walk = detail::walk_end(b, kConfigurationMinLength);
    if (!walk) return std::unexpected(walk.error());
    const std::size_t end = walk->end;

    ConfigurationTree tree;
    tree.declared_total_length = le16(b, 2);
    tree.b_num_interfaces = b[4];
    tree.b_configuration_value = b[5];
    tree.i_configuration = b[6];
    tree.bm_attributes = b[7];
    tree.is_self_powered = (b[7] & 0x40) != 0;
    tree.supports_remote_wakeup = (b[7] & 0x20) != 0;
    tree.b_max_power_raw = b[8];
    tree.truncated = walk->truncated;
    tree.parsed_length = end;
    // bNumInterfaces is not compared with the interfaces found; it only sizes this allocation, up
    // to the limit.
    tree.interfaces.reserve(std::min<std::size_t>(tree.b_num_interfaces, kMaxInterfaceNumbers));

    // The walk starts behind the nine header bytes, whatever the header's bLength
    // says; an end at or below them leaves the lists empty.
    std::optional<InterfaceAlternate> current;
    std::size_t pos = kConfigurationMinLength;
    std::size_t count = 1;  // descriptors after the header, the one at `pos` included
    while (pos < end) {
        if (auto fault = detail::check_walk_step(b, pos, end)) {
            // A count of 1 means that nothing behind the header was readable, so there is no
            // partial tree worth returning.
            if (count == 1) return std::unexpected(*fault);
            tree.stopped_at = *fault;
            tree.parsed_length = pos;
            // The alternate still open in `current` is filed after the loop, so its endpoints
            // survive the early stop.
            break;
        }
        if (count >= kMaxDescriptors) return std::unexpected(DescriptorError::too_many_descriptors());

        const std::uint8_t length = b[pos];
        switch (b[pos + 1]) {
            case kInterfaceDescriptorType:
                // The exchange empties `current` as it hands the old alternate over; a plain move
                // would leave the optional engaged with a moved-from value.
                if (auto filed = push_alternate(tree, std::exchange(current, std::nullopt)); !filed)
                    return std::unexpected(filed.error());
                if (length < kInterfaceMinLength) return std::unexpected(DescriptorError::bad_length(pos, length));
                current = decode_interface(b, pos, length);
                break;
            case kEndpointDescriptorType:
                // This test comes before the look at `current`, so a short endpoint descriptor is
                // an error even where a longer one would only be kept raw.
                if (length < kEndpointMinLength) return std::unexpected(DescriptorError::bad_length(pos, length));
                if (!current) {
                    tree.extra.push_back(undecoded(b, pos, length));
                } else if (current->endpoints.size() >= kMaxEndpointsPerAlternate) {
                    return std::unexpected(DescriptorError::too_many_descriptors());
                } else {
                    current->endpoints.push_back(decode_endpoint(b, pos, length));
                }
                break;
            case kInterfaceAssociationDescriptorType:
                // An association leaves `current` open, so descriptors behind it still go to the
                // interface before it until the next interface descriptor.
                if (length >= kInterfaceAssociationMinLength) {
                    tree.associations.push_back(decode_association(b, pos, length));
                } else {
                    tree.extra.push_back(undecoded(b, pos, length));
                }
                break;
            case kSsEndpointCompanionDescriptorType:
                // A companion names no endpoint address; its position right behind the endpoint is
                // the only link. If two follow the same endpoint, the later one replaces the
                // earlier.
                if (current && !current->endpoints.empty()) {
                    auto& endpoint = current->endpoints.back();
                    if (length >= kSsEndpointCompanionMinLength) {
                        endpoint.companion = decode_companion(b, pos, length);
                    } else {
                        endpoint.companion.reset();
                    }
                } else {
                    tree.extra.push_back(undecoded(b, pos, length));
                }
                break;
            // Class-specific descriptors, such as the HID class descriptor, end up here undecoded,
            // in blob order. Those ahead of the first interface belong to the tree itself.
            default:
                (current ? current->extra : tree.extra).push_back(undecoded(b, pos, length));
                break;
        }
        pos += length;
        ++count;
    }

    // No further interface descriptor comes to file the last alternate, so it is done here; this
    // call can still hit the interface limit.
    if (auto filed = push_alternate(tree, std::move(current)); !filed) return std::unexpected(filed.error());
    tree.span = raw::Span{0, tree.parsed_length};
    return tree;
}

}  // namespace kalvera_descriptors::config
