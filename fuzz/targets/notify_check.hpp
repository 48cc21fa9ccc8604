#pragma once

// What the rule readers' targets hold an accepted rule list to: it writes as
// the settings row and reads back to the same list, and that text is a fixed
// point.

#include <string>

#include "fuzz_check.hpp"
#include "kalvera_core/notify/rules.hpp"
#include "kalvera_platform/json/read.hpp"

namespace fuzz {

inline void require_rules_round_trip(const kalvera_core::notify::RuleList& rules) {
    namespace notify = kalvera_core::notify;
    for (const auto& rule : rules) {
        FUZZ_REQUIRE(!rule.trigger.label(kalvera_i18n::UiLanguage::German).empty());
        FUZZ_REQUIRE(!rule.trigger.label(kalvera_i18n::UiLanguage::English).empty());
    }
    const std::string text = notify::rules_text(rules);
    const auto reread = notify::read_rules_text(text);
    if (!reread) std::fprintf(stderr, "%s\n--- rejected as: %s\n", text.c_str(), reread.error().message.c_str());
    FUZZ_REQUIRE(reread.has_value());
    FUZZ_REQUIRE(*reread == rules);
    FUZZ_REQUIRE_EQ_TEXT(notify::rules_text(*reread), text);
}

}  // namespace fuzz
