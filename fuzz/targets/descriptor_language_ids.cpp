// Fuzz target: parse_language_ids.

#include "descriptor_check.hpp"
#include "kalvera_descriptors/strings.hpp"

// Parses a language list and checks its size and entries against the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto parsed = kalvera_descriptors::strings::parse_language_ids(input);
    if (!parsed) {
        fuzz::require_sound_error(parsed.error(), input);
        return 0;
    }
    // Two header bytes, then two per id: a length byte of 6 allows two ids.
    FUZZ_REQUIRE(parsed->size() <= (input[0] - 2u) / 2u);
    for (const auto id : *parsed) FUZZ_REQUIRE(id != 0);
    return 0;
}
