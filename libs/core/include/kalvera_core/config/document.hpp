#pragma once

// The text of config.toml: reading a document into a configuration and writing
// a configuration as a document in its fixed layout.

#include <expected>
#include <string>
#include <string_view>

#include "kalvera_core/config/format_error.hpp"
#include "kalvera_core/config/model.hpp"

namespace kalvera_core::config {

// Reads a TOML document. Keys are compared exactly; unknown keys and tables are
// skipped; absent ones keep their defaults; the first bad value, a repeated key
// or a syntax error rejects the whole document. The error's message is the
// full reader text: "TOML parse error at line L, column C", the line with "^"
// marks under the fault, and the reason, ending with a line break. Nothing is
// corrected here (see validate).
[[nodiscard]] std::expected<AppConfig, FormatError> read_document(std::string_view text);

// Writes the configuration as a TOML document: the root key, then one table per
// section in declaration order, an empty line before every table header, one
// "key = value" line each, "\n" line ends. Fails (NotUtf8, naming the key) when
// a text is not valid UTF-8.
[[nodiscard]] std::expected<std::string, FormatError> write_document(const AppConfig& config);

}  // namespace kalvera_core::config
