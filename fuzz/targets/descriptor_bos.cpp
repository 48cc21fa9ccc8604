// Fuzz target: parse_bos and BosDescriptor::find.

#include "descriptor_check.hpp"
#include "kalvera_descriptors/bos.hpp"

namespace bos = kalvera_descriptors::bos;

// A refused input ends the run once its error is checked. For an accepted one the overall lengths
// are checked first, since the capability loop uses the parsed end as its limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto parsed = bos::parse_bos(input);
    if (!parsed) {
        fuzz::require_sound_error(parsed.error(), input);
        return 0;
    }
    const auto& descriptor = *parsed;
    const std::uint64_t end = descriptor.parsed_length;
    FUZZ_REQUIRE(end <= size);
    FUZZ_REQUIRE(end <= descriptor.declared_total_length);
    // With 20 bytes given and 30 declared, the flag must be set and the end be at most 20; bytes
    // beyond the declared length do not set it.
    FUZZ_REQUIRE(descriptor.truncated == (size < descriptor.declared_total_length));
    FUZZ_REQUIRE(descriptor.span == (kalvera_descriptors::Span{0, end}));
    FUZZ_REQUIRE(descriptor.capabilities.size() <= bos::kMaxCapabilities);
    // An accepted result can still carry the error that stopped it.
    if (descriptor.stopped_at) fuzz::require_sound_error(*descriptor.stopped_at, input);

    std::uint64_t next = bos::kBosHeaderLength;
    for (const auto& capability : descriptor.capabilities) {
        const auto span = capability.span();
        FUZZ_REQUIRE(span.start == next);  // back to back, in blob order
        FUZZ_REQUIRE(span.len >= 2 && span.len == input[span.start]);
        fuzz::require_inside(span, end);
        // A capability at 12 with length byte 7 puts the next at 19.
        next = span.start + span.len;

        // Only type codes are compared, so among duplicates any match passes.
        const auto* found = descriptor.find(capability.type_code());
        FUZZ_REQUIRE(found != nullptr && found->type_code() == capability.type_code());
        if (const auto* billboard = capability.get_if<bos::BosCapability::Billboard>())
            FUZZ_REQUIRE(billboard->modes.size() <= billboard->declared_alternate_mode_count);
        // Unlike the billboard's modes, which may be fewer than declared, these must match the
        // count exactly.
        if (const auto* provider = capability.get_if<bos::BosCapability::PdProviderPort>())
            FUZZ_REQUIRE(provider->power_data_objects.size() == provider->declared_pdo_count);
    }
    fuzz::require_json(descriptor);
    return 0;
}
