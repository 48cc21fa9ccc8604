// Fuzz target: parse_string_descriptor.

#include "descriptor_check.hpp"
#include "kalvera_descriptors/strings.hpp"
#include "kalvera_i18n/text/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto parsed = kalvera_descriptors::strings::parse_string_descriptor(input);
    if (!parsed) {
        fuzz::require_sound_error(parsed.error(), input);
        return 0;
    }
    // At most three UTF-8 bytes for each UTF-16 unit of the body, always valid UTF-8.
    const std::size_t units = (input[0] - 2u) / 2u;
    FUZZ_REQUIRE(parsed->size() <= 3 * units);
    FUZZ_REQUIRE(kalvera_i18n::text::replace_invalid_utf8(*parsed) == *parsed);
    return 0;
}
