// Fuzz target: the notification rules read from text (read_rules_text), as the
// settings row holds them. The value-tree reader must come to the same answer
// on the same document.

#include <nlohmann/json.hpp>

#include "notify_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace notify = kalvera_core::notify;
    const std::string_view text = fuzz::as_text(data, size);
    const auto rules = notify::read_rules_text(text);

    // The value-tree reader on the parsed document agrees, rules or message.
    if (auto tree = kalvera_platform::json::parse_strict(text)) {
        const auto from_tree = notify::read_rules_value(*tree);
        FUZZ_REQUIRE(from_tree.has_value() == rules.has_value());
        if (rules) {
            FUZZ_REQUIRE(*from_tree == *rules);
        } else {
            FUZZ_REQUIRE_EQ_TEXT(from_tree.error().message, rules.error().message);
        }
    } else {
        FUZZ_REQUIRE(!rules.has_value());
        FUZZ_REQUIRE_EQ_TEXT(tree.error().message, rules.error().message);
    }

    if (!rules) {
        FUZZ_REQUIRE(!rules.error().message.empty());
        return 0;
    }
    fuzz::require_rules_round_trip(*rules);
    return 0;
}
