// Fuzz target: parse_configuration.

#include "descriptor_check.hpp"
#include "kalvera_descriptors/config.hpp"

namespace config = kalvera_descriptors::config;

// Parses the whole input as a configuration and checks the returned tree against the input bytes
// and the limits in config. A refusal needs only a sound error; a tree that stopped early is
// checked like a complete one, plus its stop error. The parsed length bounds the spans and raw
// copies checked further down, so it is tied to the input size first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto parsed = config::parse_configuration(input);
    if (!parsed) {
        fuzz::require_sound_error(parsed.error(), input);
        return 0;
    }
    const auto& tree = *parsed;
    const std::uint64_t end = tree.parsed_length;
    FUZZ_REQUIRE(end <= size);
    FUZZ_REQUIRE(end <= tree.declared_total_length);
    // With 20 bytes and a declared total of 32 the tree must be marked truncated; with 40 bytes it
    // must not, and the parsed length still stays within 32.
    FUZZ_REQUIRE(tree.truncated == (size < tree.declared_total_length));
    FUZZ_REQUIRE(tree.span == (kalvera_descriptors::Span{0, end}));
    if (tree.stopped_at) fuzz::require_sound_error(*tree.stopped_at, input);

    FUZZ_REQUIRE(tree.interfaces.size() <= config::kMaxInterfaceNumbers);
    // Starts at one for the configuration itself; endpoint companions are not counted.
    std::size_t descriptors = 1 + tree.associations.size() + tree.extra.size();
    for (const auto& raw : tree.extra) fuzz::require_copy(raw, input, end);
    for (const auto& association : tree.associations) fuzz::require_inside(association.span, end);
    for (const auto& group : tree.interfaces) {
        FUZZ_REQUIRE(!group.alternates.empty());
        for (const auto& alternate : group.alternates) {
            FUZZ_REQUIRE(alternate.b_interface_number == group.b_interface_number);
            FUZZ_REQUIRE(alternate.span.len >= config::kInterfaceMinLength);
            fuzz::require_inside(alternate.span, end);
            FUZZ_REQUIRE(alternate.endpoints.size() <= config::kMaxEndpointsPerAlternate);
            descriptors += 1 + alternate.endpoints.size() + alternate.extra.size();
            for (const auto& raw : alternate.extra) fuzz::require_copy(raw, input, end);
            for (const auto& endpoint : alternate.endpoints) {
                FUZZ_REQUIRE(endpoint.span.len >= config::kEndpointMinLength);
                fuzz::require_inside(endpoint.span, end);
                // The length and bounds checks come first because this read relies on them.
                FUZZ_REQUIRE(endpoint.b_endpoint_address == input[endpoint.span.start + 2]);
                if (endpoint.companion) fuzz::require_inside(endpoint.companion->span, end);
            }
        }
    }
    FUZZ_REQUIRE(descriptors <= config::kMaxDescriptors);
    fuzz::require_json(tree);
    return 0;
}
