#pragma once

// What the two configuration targets hold an accepted configuration to: it
// writes to config.toml and to JSON, and both read back to the same value; the
// written texts are fixed points; validation corrects once and then no more.

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "kalvera_core/config/document.hpp"
#include "kalvera_core/config/json_form.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_core/config/validate.hpp"

namespace fuzz {

inline void require_config_round_trips(const kalvera_core::config::AppConfig& accepted) {
    namespace config = kalvera_core::config;

    // config.toml: every accepted configuration can be saved and loads back
    // unchanged (the texts of both readers are valid UTF-8, so writing cannot fail).
    const auto document = config::write_document(accepted);
    if (!document) {
        std::fprintf(stderr, "write_document refused: %s\n", document.error().message().c_str());
        FUZZ_REQUIRE(document.has_value());
    }
    const auto reread = config::read_document(*document);
    if (!reread) std::fprintf(stderr, "%s\n--- rejected as:\n%s", document->c_str(), reread.error().message().c_str());
    FUZZ_REQUIRE(reread.has_value());
    FUZZ_REQUIRE_EQ_TEXT(config::to_json_text(*reread), config::to_json_text(accepted));
    FUZZ_REQUIRE(*reread == accepted);
    const auto rewritten = config::write_document(*reread);
    FUZZ_REQUIRE(rewritten.has_value());
    FUZZ_REQUIRE_EQ_TEXT(*rewritten, *document);

    // The JSON form the settings page receives and sends back.
    const std::string json = config::to_json_text(accepted);
    const auto from_json = config::read_json_text(json);
    if (!from_json)
        std::fprintf(stderr, "%s\n--- rejected as: %s\n", json.c_str(), from_json.error().message().c_str());
    FUZZ_REQUIRE(from_json.has_value());
    FUZZ_REQUIRE(*from_json == accepted);
    FUZZ_REQUIRE_EQ_TEXT(config::to_json_text(*from_json), json);

    // Validation: each correction is named once; its result needs none.
    std::vector<std::string> corrections;
    const auto valid = config::validate(accepted, corrections);
    for (const auto& sentence : corrections) FUZZ_REQUIRE(!sentence.empty());
    FUZZ_REQUIRE((valid == accepted) == corrections.empty());
    std::vector<std::string> again;
    FUZZ_REQUIRE(config::validate(valid, again) == valid);
    FUZZ_REQUIRE(again.empty());
}

}  // namespace fuzz
