// Fuzz target: parse_hid_class and HidClassDescriptor::report_descriptor_length.

#include "descriptor_check.hpp"
#include "kalvera_descriptors/hid.hpp"

// Parses the input as a HID class descriptor and checks that the entries it returns fit the
// declared count and the bytes spanned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto parsed = kalvera_descriptors::hid::parse_hid_class(input);
    if (!parsed) {
        fuzz::require_sound_error(parsed.error(), input);
        return 0;
    }
    const auto& hid = *parsed;
    FUZZ_REQUIRE(hid.span.start == 0 && hid.span.len <= size && hid.span.len <= input[0]);
    FUZZ_REQUIRE(hid.descriptors.size() <= hid.declared_descriptor_count);
    // Six fixed bytes plus three per entry: two entries need a span of at least 12.
    FUZZ_REQUIRE(6 + 3 * hid.descriptors.size() <= hid.span.len);
    if (const auto length = hid.report_descriptor_length()) FUZZ_REQUIRE(!hid.descriptors.empty());
    fuzz::require_json(hid);
    return 0;
}
