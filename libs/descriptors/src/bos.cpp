/*
 * Decodes a BOS blob into its list of capabilities. parse_bos checks the header, finds where the
 * walk ends and steps from descriptor to descriptor by bLength, handing each slice to
 * decode_capability, which picks a decoder by the capability code. The decoders read at fixed
 * offsets without bounds checks of their own, so a length test has to come before each of them. A
 * descriptor whose length does not suit its code is kept as Unknown and does not fail the parse;
 * only structural faults and the capability limit end the walk early.
 */
#include "kalvera_descriptors/bos.hpp"

#include <algorithm>
#include <utility>

#include "bytes.hpp"

namespace kalvera_descriptors::bos {

namespace {

using detail::Bytes;
using detail::le16;
using detail::le32;
using C = BosCapability;

constexpr bool bit(std::uint32_t value, unsigned n) noexcept { return ((value >> n) & 1U) != 0; }

// The two bits of a mode in bmConfigured: 01b, 10b, 11b and 00b.
constexpr AltModeState alt_mode_state(unsigned bits) noexcept {
    // The mask is needed because decode_billboard passes a whole shifted byte, in which the bits
    // of later modes still stand above the lowest two.
    switch (bits & 0x03U) {
        case 0x01:
            return AltModeState::NotAttempted;
        case 0x02:
            return AltModeState::AttemptedFailed;
        case 0x03:
            return AltModeState::Configured;
        default:
            return AltModeState::Reserved;
    }
}

// In the decoders, `d` is the capability descriptor alone (all its bLength
// bytes) and `span` its place in the blob.

C::Variant unknown(std::uint8_t cap_type, Bytes payload, raw::Span span) {
    // The payload is copied because `Bytes` only views the caller's blob, which the result may
    // outlive.
    return C::Unknown{
        .cap_type = cap_type, .payload = std::vector<std::uint8_t>(payload.begin(), payload.end()), .span = span};
}

// An empty result tells decode_capability to keep the descriptor as Unknown.
std::optional<C::Variant> decode_pd_consumer_port(Bytes d, raw::Span span) {
    // The standard layout has a two-byte bmCapabilities; a 23-byte descriptor
    // carries a one-byte field and every later field one byte earlier.
    std::size_t shift = 0;
    std::uint16_t capabilities = 0;
    if (d.size() >= 24) {
        capabilities = le16(d, 4);
    } else if (d.size() == 23) {
        capabilities = d[4];
        shift = 1;
    } else {
        return std::nullopt;
    }
    // The last field ends exactly at the shortest accepted size: bytes 20 to 23 of 24, or bytes 19
    // to 22 of 23.
    const std::uint32_t peak_time = le32(d, 20 - shift);
    // Raw units are scaled here: a voltage of 100 becomes 5000 mV, a power of 1500 becomes 15000
    // mW, a peak time of 3 becomes 300 ms. Powers and times are widened to 64 bits before
    // multiplying because a full 32-bit raw value would overflow; a 16-bit voltage times 50 fits
    // in 32 bits. A peak time of 0xFFFF means no value.
    return C::PdConsumerPort{
        .capabilities = PdPortCapabilities::from_raw(capabilities),
        .min_voltage_mv = static_cast<std::uint32_t>(le16(d, 6 - shift)) * 50U,
        .max_voltage_mv = static_cast<std::uint32_t>(le16(d, 8 - shift)) * 50U,
        .max_operating_power_mw = static_cast<std::uint64_t>(le32(d, 12 - shift)) * 10U,
        .peak_operating_power_mw = static_cast<std::uint64_t>(le32(d, 16 - shift)) * 10U,
        .peak_power_time_ms = peak_time == 0xFFFF
                                  ? std::nullopt
                                  : std::optional<std::uint64_t>(static_cast<std::uint64_t>(peak_time) * 100U),
        .span = span,
    };
}

// Tells the two layouts apart by which count byte explains the length exactly. With d[6] = 2 the
// two-byte layout needs 8 + 4 * 2 = 16 bytes; with d[5] = 2 the one-byte layout needs 7 + 4 * 2 =
// 15. The two lengths differ modulo 4, so both can never match. Any other length yields no value.
std::optional<C::Variant> decode_pd_provider_port(Bytes d, raw::Span span) {
    const std::size_t length = d.size();
    // Both count candidates, d[5] and d[6], must be readable before the lengths are compared.
    if (length < 7) return std::nullopt;
    std::uint16_t capabilities = 0;
    std::uint8_t count = 0;
    std::size_t first = 0;
    if (length == 8 + 4 * static_cast<std::size_t>(d[6])) {
        capabilities = le16(d, 4);
        count = d[6];
        first = 8;
    } else if (length == 7 + 4 * static_cast<std::size_t>(d[5])) {
        capabilities = d[4];
        count = d[5];
        first = 7;
    } else {
        return std::nullopt;
    }
    C::PdProviderPort port{.capabilities = PdPortCapabilities::from_raw(capabilities),
                           .declared_pdo_count = count,
                           .power_data_objects = {},
                           .span = span};
    port.power_data_objects.reserve(count);
    // No bounds check is needed here: the length matched exactly, so the last object ends at the
    // descriptor's last byte. A count of 0 leaves the list empty.
    for (std::size_t i = 0; i < count; ++i) port.power_data_objects.push_back(le32(d, first + 4 * i));
    return port;
}

// Needs at least 10 bytes, which the caller checks. The sublink list starts at byte 12, so it is
// read only if one whole entry fits, from 16 bytes on.
C::Variant decode_super_speed_plus(Bytes d, raw::Span span) {
    C::SuperSpeedPlus ssp{
        .bm_attributes = le32(d, 4), .w_functionality_support = le16(d, 8), .sublinks = {}, .span = span};
    if (d.size() >= 16) {
        // The low five bits hold the number of sublinks minus one, so 3 means four. In a 20-byte
        // descriptor only (20 - 12) / 4 = 2 of those four fit, and only two are read.
        const std::size_t declared = (ssp.bm_attributes & 0x1FU) + 1;
        const std::size_t count = std::min(declared, (d.size() - 12) / 4);
        ssp.sublinks.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            ssp.sublinks.push_back(SublinkSpeedAttribute::from_raw(le32(d, 12 + 4 * i)));
    }
    return ssp;
}

// Needs at least 44 bytes, which the caller checks; otherwise the subtraction in the mode count
// would wrap around.
C::Variant decode_billboard(Bytes d, raw::Span span) {
    C::Billboard bb{
        .additional_info_url_index = d[3],
        .declared_alternate_mode_count = d[4],
        .preferred_alternate_mode = d[5],
        .vconn_power_raw = le16(d, 6),
        .bcd_version = le16(d, 40),
        .additional_failure_info = d[42],
        .modes = {},
        .span = span,
    };
    // With d[4] = 5 in a 52-byte descriptor, (52 - 44) / 4 = 2 modes are read, while
    // declared_alternate_mode_count keeps the 5.
    const std::size_t count = std::min<std::size_t>(d[4], (d.size() - 44) / 4);
    bb.modes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 44 + 4 * i;
        // Each byte from d[8] on holds the states of four modes, lowest bits first: mode 5 is in
        // d[9], shifted right by 2.
        const unsigned configured = d[8 + i / 4] >> (2 * (i % 4));
        bb.modes.push_back(BillboardAltMode{
            .svid = le16(d, at),
            .alternate_mode = d[at + 2],
            .alternate_mode_string_index = d[at + 3],
            .state = alt_mode_state(configured),
        });
    }
    return bb;
}

// Decodes one capability descriptor of at least two bytes.
C::Variant decode_capability(Bytes d, raw::Span span) {
    // For a foreign descriptor type, cap_type holds that type and the payload is the whole
    // descriptor, header included.
    if (d[1] != kDeviceCapabilityDescriptorType) return unknown(d[1], d, span);
    // There is no capability code to read in two bytes, so 0 stands in for it.
    if (d.size() == 2) return unknown(0, d, span);

    const std::uint8_t code = d[2];
    const std::size_t length = d.size();
    switch (code) {
        case kUsb2ExtensionCode:
            if (length >= 7) {
                const std::uint32_t attributes = le32(d, 3);
                return C::Usb2Extension{.bm_attributes = attributes, .lpm_capable = bit(attributes, 1), .span = span};
            }
            break;
        case kSuperSpeedCode:
            if (length >= 10) {
                return C::SuperSpeed{
                    .bm_attributes = d[3],
                    .w_speeds_supported = le16(d, 4),
                    .b_functionality_support = d[6],
                    .b_u1_dev_exit_lat = d[7],
                    .w_u2_dev_exit_lat = le16(d, 8),
                    .span = span,
                };
            }
            break;
        case kSuperSpeedPlusCode:
            if (length >= 10) return decode_super_speed_plus(d, span);
            break;
        case kContainerIdCode:
            if (length >= 20) {
                C::ContainerId id{.uuid = {}, .span = span};
                // The 16 bytes keep their order from the blob; no UUID field is byte-swapped.
                std::copy(d.begin() + 4, d.begin() + 20, id.uuid.begin());
                return id;
            }
            break;
        case kPowerDeliveryCode:
            if (length >= 18) {
                return C::PowerDelivery{
                    .attributes = PdAttributes::from_raw(le32(d, 4)),
                    .bm_provider_ports = le16(d, 8),
                    .bm_consumer_ports = le16(d, 10),
                    .bcd_bc_version = le16(d, 12),
                    .bcd_pd_version = le16(d, 14),
                    .bcd_usb_type_c_version = le16(d, 16),
                    .span = span,
                };
            }
            break;
        case kPdConsumerPortCode:
            // Without a value, control leaves the switch and reaches the Unknown fallback at the
            // end.
            if (auto port = decode_pd_consumer_port(d, span)) return std::move(*port);
            break;
        case kPdProviderPortCode:
            if (auto port = decode_pd_provider_port(d, span)) return std::move(*port);
            break;
        case kBillboardCode:
            if (length >= 44) return decode_billboard(d, span);
            break;
        case kBillboardAltModeCode:
            // Unlike the minimum lengths above, this one must match exactly.
            if (length == 8) return C::BillboardAltMode{.index = d[3], .alternate_mode_vdo = le32(d, 4), .span = span};
            break;
        default:
            break;
    }
    // Reached by unlisted codes and by known codes with an unsuitable length. The payload leaves
    // out the three bytes already accounted for: bLength, the type and the code.
    return unknown(code, d.subspan(3), span);
}

}  // namespace

// Splits up the attribute word and keeps it whole in `raw`, so bits without a field, such as bit
// 7, are not lost. Bits 11 to 13 form a number: 0x1800 gives num_batteries 3.
PdAttributes PdAttributes::from_raw(std::uint32_t raw) noexcept {
    return PdAttributes{
        .raw = raw,
        .battery_charging = bit(raw, 1),
        .usb_power_delivery = bit(raw, 2),
        .provider = bit(raw, 3),
        .consumer = bit(raw, 4),
        .charging_policy = bit(raw, 5),
        .type_c_current = bit(raw, 6),
        .ac_supply = bit(raw, 8),
        .battery = bit(raw, 9),
        .other = bit(raw, 10),
        .num_batteries = static_cast<std::uint8_t>((raw >> 11) & 0x07U),
        .uses_vbus = bit(raw, 14),
    };
}

PdPortCapabilities PdPortCapabilities::from_raw(std::uint16_t raw) noexcept {
    return PdPortCapabilities{
        .raw = raw,
        .battery_charging = bit(raw, 0),
        .usb_power_delivery = bit(raw, 1),
        .type_c_current = bit(raw, 2),
    };
}

// For example, 0x000A4030 gives ssid 0, exponent 3, sublink type 0, protocol 1 and mantissa 10.
SublinkSpeedAttribute SublinkSpeedAttribute::from_raw(std::uint32_t raw) noexcept {
    return SublinkSpeedAttribute{
        .raw = raw,
        .ssid = static_cast<std::uint8_t>(raw & 0x0FU),
        .lane_speed_exponent = static_cast<std::uint8_t>((raw >> 4) & 0x03U),
        .sublink_type = static_cast<std::uint8_t>((raw >> 6) & 0x03U),
        .link_protocol = static_cast<std::uint8_t>((raw >> 14) & 0x03U),
        .lane_speed_mantissa = static_cast<std::uint16_t>(raw >> 16),
    };
}

std::uint8_t BosCapability::type_code() const noexcept {
    // Indexed by the variant's index, so the order must follow the alternatives of `Variant`.
    // Unknown carries its own code and is answered before the lookup.
    static constexpr std::uint8_t codes[] = {kUsb2ExtensionCode,  kSuperSpeedCode,    kSuperSpeedPlusCode,
                                             kContainerIdCode,    kPowerDeliveryCode, kPdConsumerPortCode,
                                             kPdProviderPortCode, kBillboardCode,     kBillboardAltModeCode};
    if (const auto* u = get_if<Unknown>()) return u->cap_type;
    return codes[value.index()];
}

// The generic lambda compiles only while every alternative has a `span` member.
raw::Span BosCapability::span() const noexcept {
    return std::visit([](const auto& c) { return c.span; }, value);
}

// Returns the first match in blob order, or null. The pointer refers into this object's own list
// and must not outlive it.
const BosCapability* BosDescriptor::find(std::uint8_t code) const noexcept {
    for (const auto& capability : capabilities)
        if (capability.type_code() == code) return &capability;
    return nullptr;
}

std::expected<BosDescriptor, DescriptorError> parse_bos(std::span<const std::uint8_t> bytes) {
    const Bytes b = bytes;
    if (auto error = detail::check_type_and_length(b, kBosDescriptorType, kBosHeaderLength))
        return std::unexpected(*error);
    // The check above looks at the bLength value, not at how many bytes exist; walk_end and the
    // header reads below need the real ones.
    if (b.size() < kBosHeaderLength) return std::unexpected(DescriptorError::truncated(b.size()));
    const auto walk = detail::walk_end(b, kBosHeaderLength);
    if (!walk) return std::unexpected(walk.error());
    const std::size_t end = walk->end;

    BosDescriptor bos;
    bos.declared_total_length = le16(b, 2);
    bos.declared_capability_count = b[4];
    bos.truncated = walk->truncated;
    bos.parsed_length = end;

    // The walk starts behind the five header bytes, whatever the header's bLength says.
    std::size_t pos = kBosHeaderLength;
    // A wTotalLength of 5 or less skips the loop and gives a result without capabilities.
    while (pos < end) {
        // A fault at the first capability fails the parse. A later one keeps what was decoded,
        // records the fault and cuts parsed_length back to where the faulty descriptor starts.
        if (auto fault = detail::check_walk_step(b, pos, end)) {
            if (bos.capabilities.empty()) return std::unexpected(*fault);
            bos.stopped_at = *fault;
            bos.parsed_length = pos;
            break;
        }
        if (bos.capabilities.size() >= kMaxCapabilities)
            return std::unexpected(DescriptorError::too_many_descriptors());
        const std::uint8_t length = b[pos];
        // The subspan confines the decoder to this descriptor's own bytes.
        bos.capabilities.push_back(BosCapability{decode_capability(b.subspan(pos, length), raw::Span{pos, length})});
        // check_walk_step guarantees a length of at least 2 that stays within `end`, so the loop
        // always advances and cannot overshoot.
        pos += length;
    }
    bos.span = raw::Span{0, bos.parsed_length};
    return bos;
}

}  // namespace kalvera_descriptors::bos
