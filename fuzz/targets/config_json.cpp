// Fuzz target: reading the configuration as JSON text (read_json_text), as the
// settings command receives it from the page. What it accepts must also be
// savable as config.toml and load back the same.

#include "config_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = kalvera_core::config::read_json_text(fuzz::as_text(data, size));
    if (!parsed) {
        FUZZ_REQUIRE(!parsed.error().message().empty());
        return 0;
    }
    fuzz::require_config_round_trips(*parsed);
    return 0;
}
