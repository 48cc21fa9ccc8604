#pragma once

// The configuration as JSON on the IPC boundary: written compact with every key
// (write_json in model.hpp), read strictly from what the settings page sends.
// Reading checks form and type only; ranges are corrected by `validate`.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kalvera_core/config/format_error.hpp"
#include "kalvera_core/config/model.hpp"

namespace kalvera_core::config {

// The compact JSON text of the configuration.
[[nodiscard]] std::string to_json_text(const AppConfig& config);

// Reads a parsed JSON value into a configuration: absent keys and sections
// take their defaults, unknown keys are skipped, a record may be an array of
// its values in key order; the first wrong value refuses the whole value with
// the reader's message ("invalid type: …", "unknown variant …", …).
[[nodiscard]] std::expected<AppConfig, FormatError> read_json(const nlohmann::json& value);

// Parses JSON text (a repeated key is refused) and reads it with read_json.
[[nodiscard]] std::expected<AppConfig, FormatError> read_json_text(std::string_view text);

}  // namespace kalvera_core::config
