// The recommendation keys the diagnostics rules and the power alerts declare
// against the texts the page shows for them: every key has a German and an
// English text, and every text belongs to a key.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "kalvera_core/diagnostics/rules/all.hpp"
#include "kalvera_core/power/alerts.hpp"

namespace {
namespace diag_recommendation_keys_test_cases {

// A file that cannot be opened gives an empty string, which the test checks before parsing. The
// stream is in text mode, so on Windows line ends arrive as a plain '\n', which the search for
// "\n});" in page_texts needs.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads one quoted literal ('…', "…" or `…`) at `pos` (after blanks); its body,
// or nothing when no literal starts there.
std::optional<std::string> literal_at(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
        ++pos;
    if (pos >= text.size()) return std::nullopt;
    const char quote = text[pos];
    if (quote != '\'' && quote != '"' && quote != '`') return std::nullopt;
    std::string body;
    for (++pos; pos < text.size(); ++pos) {
        // The backslash is dropped and the next character taken as it is: \' gives ', and \n gives
        // the letter n. That is enough for texts that are only tested for being empty or equal.
        if (text[pos] == '\\' && pos + 1 < text.size()) {
            body += text[++pos];
        } else if (text[pos] == quote) {
            ++pos;
            return body;
        } else {
            body += text[pos];
        }
    }
    // The text ended before the closing quote.
    return std::nullopt;
}

// The page's recommendation texts: key -> (German, English).
std::map<std::string, std::pair<std::string, std::string>> page_texts(std::string_view source) {
    std::map<std::string, std::pair<std::string, std::string>> texts;
    const auto start = source.find("RECOMMENDATION_TEXTS");
    if (start == std::string_view::npos) return texts;
    const auto end = source.find("\n});", start);
    // If the closing line is not found, end is npos and the table runs to the end of the source,
    // as substr cuts the length.
    const std::string_view table = source.substr(start, end - start);
    // The opening quote is part of the search, so only keys in single quotes are found.
    constexpr std::string_view kOpen = "'diag.rec.";
    for (auto at = table.find(kOpen); at != std::string_view::npos; at = table.find(kOpen, at + 1)) {
        std::size_t pos = at;
        const auto key = literal_at(table, pos);
        // Without a colon right after it, the literal is not the key of an entry.
        if (!key || table.substr(pos, 1) != ":") continue;
        pos = table.find("tr(", pos);
        if (pos == std::string_view::npos) break;
        pos += 3;
        const auto german = literal_at(table, pos);
        if (pos < table.size() && table[pos] == ',') ++pos;
        const auto english = literal_at(table, pos);
        // A text that is not a literal is stored as empty, so the test reports the missing
        // language and not a missing key.
        texts[*key] = {german.value_or(""), english.value_or("")};
    }
    return texts;
}

// Compares both directions: first each declared key against the page, then each text on the page
// against the declared keys.
TEST(RecommendationKeys, EveryDeclaredKeyHasBothTextsOnThePageAndEveryTextAKey) {
    std::set<std::string> declared;
    for (const auto& rule : kalvera_core::diagnostics::rules::all()) {
        const auto keys = rule->recommendation_keys();
        EXPECT_FALSE(keys.empty()) << rule->id();
        for (const auto key : keys) declared.emplace(key);
    }
    // The alerts share the page's table with the rules. Without their keys, their texts would be
    // reported as having no key.
    for (const auto key : kalvera_core::power::alerts::kRecommendationKeys) declared.emplace(key);

    const auto source = read_file(KALVERA_TEST_DATA_DIR "/../../../ui/src/views/diagnostics/vocabulary.ts");
    ASSERT_FALSE(source.empty()) << "the page's diagnostics texts could not be read";
    const auto texts = page_texts(source);
    ASSERT_FALSE(texts.empty()) << "no recommendation text found on the page";

    for (const auto& key : declared) {
        const auto found = texts.find(key);
        if (found == texts.end()) {
            ADD_FAILURE() << key << " has no text on the page";
            // found is the end iterator here and must not be read.
            continue;
        }
        EXPECT_FALSE(found->second.first.empty()) << key << ": German text missing";
        EXPECT_FALSE(found->second.second.empty()) << key << ": English text missing";
        EXPECT_NE(found->second.first, found->second.second) << key << ": one text for both languages";
    }
    for (const auto& [key, text] : texts) EXPECT_TRUE(declared.contains(key)) << key << " is a text without a key";
}

}  // namespace diag_recommendation_keys_test_cases
}  // namespace
