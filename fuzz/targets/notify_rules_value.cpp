// Fuzz target: the notification rules read from a value tree
// (read_rules_value), as the command that replaces them receives its argument.
// The input is the tree in CBOR, which reaches every shape a tree can take,
// also those JSON text cannot spell (byte strings, NaN, texts that are not
// UTF-8); the seeds are kept as JSON.

#include <cmath>

#include <nlohmann/json.hpp>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "notify_check.hpp"
#include "value_tree.hpp"

namespace {

using Json = nlohmann::json;

// True when the tree is what a JSON document can hold: it then dumps to text
// that reads back to the same tree.
bool is_plain(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* v = pending.back();
        pending.pop_back();
        switch (v->type()) {
            case Json::value_t::number_float:
                if (!std::isfinite(v->get<double>())) return false;
                break;
            case Json::value_t::string:
                if (kalvera_i18n::text::replace_invalid_utf8(v->get_ref<const std::string&>()) !=
                    v->get_ref<const std::string&>())
                    return false;
                break;
            case Json::value_t::binary:
            case Json::value_t::discarded:
                return false;
            case Json::value_t::array:
                for (const auto& item : *v) pending.push_back(&item);
                break;
            case Json::value_t::object:
                for (const auto& [key, item] : v->items()) {
                    if (kalvera_i18n::text::replace_invalid_utf8(key) != key) return false;
                    pending.push_back(&item);
                }
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace notify = kalvera_core::notify;
    const auto input = fuzz::value_tree(data, size);
    if (!input) return 0;
    const Json& tree = *input;

    const auto rules = notify::read_rules_value(tree);
    if (!rules) FUZZ_REQUIRE(!rules.error().message.empty());

    if (is_plain(tree)) {
        // The text reader comes to the same answer on the tree's document.
        const auto from_text = notify::read_rules_text(tree.dump());
        FUZZ_REQUIRE(from_text.has_value() == rules.has_value());
        if (rules) {
            FUZZ_REQUIRE(*from_text == *rules);
            fuzz::require_rules_round_trip(*rules);
        } else {
            FUZZ_REQUIRE_EQ_TEXT(from_text.error().message, rules.error().message);
        }
    } else if (rules) {
        FUZZ_REQUIRE(notify::rules_text(*rules).starts_with('['));
    }
    return 0;
}
