#pragma once

// Reading the fixture document format (libs/macos/FIXTURES.md).

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "registry/fixture_entry.hpp"

namespace kalvera_macos::registry::fixture {

// A document read into its parts.
struct Document {
    FixtureEntryPtr root;
    ClassTable classes;
    // The root entry as it stands in the document, to compare two documents.
    nlohmann::json root_source;
};

// Parses and reads a whole document. Errors are the messages of FixtureError.
[[nodiscard]] std::expected<Document, std::string> read_document(std::string_view text,
                                                                 const std::shared_ptr<Tree>& tree);

// Parses and reads one entry (with its subtree) given as JSON text.
[[nodiscard]] std::expected<FixtureEntryPtr, std::string> read_entry_text(std::string_view text,
                                                                          const LoadContext& ctx);

// Reads one property value (exposed for tests of the value forms).
[[nodiscard]] std::expected<CfValue, std::string> read_value(const nlohmann::json& value, const std::string& pointer);

}  // namespace kalvera_macos::registry::fixture
