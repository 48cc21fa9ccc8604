// Fuzz target: reading config.toml (read_document), as the configuration file
// is loaded at start.

#include "config_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = kalvera_core::config::read_document(fuzz::as_text(data, size));
    if (!parsed) {
        // The reader's report: the place and the line with the fault marked, or
        // the reason alone, and a line break at the end.
        const std::string error = parsed.error().message();
        FUZZ_REQUIRE(error.size() > 1);
        FUZZ_REQUIRE(error.ends_with('\n'));
        return 0;
    }
    fuzz::require_config_round_trips(*parsed);
    return 0;
}
