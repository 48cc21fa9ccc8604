#pragma once

// The HID class descriptor that follows a HID interface, and the record of one
// HID report item.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kalvera_descriptors/error.hpp"
#include "kalvera_descriptors/raw.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_descriptors::hid {

inline constexpr std::uint8_t kHidClassDescriptorType = 0x21;
inline constexpr std::uint8_t kReportDescriptorType = 0x22;
inline constexpr std::uint8_t kHidClassMinLength = 9;

// One entry of the class descriptor.
struct HidSubordinateDescriptor {
    std::uint8_t b_descriptor_type = 0;
    std::uint16_t w_descriptor_length = 0;

    friend bool operator==(const HidSubordinateDescriptor&, const HidSubordinateDescriptor&) = default;
};

struct HidClassDescriptor {
    std::uint16_t bcd_hid = 0;
    std::uint8_t b_country_code = 0;
    std::uint8_t declared_descriptor_count = 0;  // bNumDescriptors
    std::vector<HidSubordinateDescriptor> descriptors;
    raw::Span span;  // {0, the smaller of bLength and the blob's length}

    // The length of the report descriptor: the first entry of type 0x22.
    [[nodiscard]] std::optional<std::uint16_t> report_descriptor_length() const noexcept;

    friend bool operator==(const HidClassDescriptor&, const HidClassDescriptor&) = default;
};

enum class HidItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

// One item of a HID report descriptor.
struct HidReportItem {
    HidItemType item_type = HidItemType::Main;
    std::uint8_t tag = 0;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> value;  // the data as a number
    bool is_long = false;
    std::uint8_t depth = 0;  // collection nesting depth at the item
    raw::Span span;          // where the item lies in the report descriptor

    friend bool operator==(const HidReportItem&, const HidReportItem&) = default;
};

// Decodes the class descriptor's entries that fit before the smaller of bLength
// and the blob's end; a bNumDescriptors larger than that is not an error.
[[nodiscard]] std::expected<HidClassDescriptor, DescriptorError> parse_hid_class(std::span<const std::uint8_t> bytes);

template <class Sink>
void write_json(Sink& sink, const HidSubordinateDescriptor& d) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bDescriptorType", d.b_descriptor_type);
    field(sink, "wDescriptorLength", d.w_descriptor_length);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const HidClassDescriptor& d) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "bcdHid", d.bcd_hid);
    field(sink, "bCountryCode", d.b_country_code);
    field(sink, "declaredDescriptorCount", d.declared_descriptor_count);
    field(sink, "descriptors", d.descriptors);
    field(sink, "span", d.span);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const HidReportItem& item) {
    using kalvera_platform::json::field;
    sink.begin_object();
    field(sink, "itemType", item.item_type);
    field(sink, "tag", item.tag);
    field(sink, "data", item.data);
    field(sink, "value", item.value);
    field(sink, "isLong", item.is_long);
    field(sink, "depth", item.depth);
    field(sink, "span", item.span);
    sink.end_object();
}

}  // namespace kalvera_descriptors::hid

template <>
struct kalvera_platform::json::EnumTable<kalvera_descriptors::hid::HidItemType> {
    using E = kalvera_descriptors::hid::HidItemType;
    static constexpr std::string_view type_name = "HidItemType";
    static constexpr EnumWord<E> words[] = {
        {E::Main, "main", "Main"},
        {E::Global, "global", "Global"},
        {E::Local, "local", "Local"},
        {E::Reserved, "reserved", "Reserved"},
    };
};
