// Fuzz target: parse_device_descriptor.

#include "descriptor_check.hpp"
#include "kalvera_descriptors/device.hpp"

// Parses the input as a device descriptor: a refusal must carry a sound error, and an accepted
// result must span exactly the first 18 bytes, whatever follows them, and match the input's own
// fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto parsed = kalvera_descriptors::device::parse_device_descriptor(input);
    if (!parsed) {
        fuzz::require_sound_error(parsed.error(), input);
        return 0;
    }
    FUZZ_REQUIRE(size >= 18 && input[0] == 18 && input[1] == 1);
    FUZZ_REQUIRE(parsed->span == (kalvera_descriptors::Span{0, 18}));
    FUZZ_REQUIRE(parsed->b_num_configurations == input[17]);
    fuzz::require_json(*parsed);
    return 0;
}
