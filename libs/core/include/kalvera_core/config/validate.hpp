#pragma once

// Corrections of a configuration that the rest of the program cannot use as it
// stands. Nothing is ever rejected: each correction is made and described by
// one sentence in the UI language current when the sentence is built.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_core/config/model.hpp"

namespace kalvera_core::config {

// Returns the configuration corrected and appends one sentence per correction
// to `corrections`, in a fixed order: version, the ten limited numbers, the
// CSV delimiter, the log level, the trace session name, the profile list, the
// active profile, the telemetry switch. Running it on its own result changes
// nothing.
[[nodiscard]] AppConfig validate(AppConfig config, std::vector<std::string>& corrections);

// `value` when it lies within [minimum, maximum]; otherwise the nearer limit,
// with one sentence naming `key` appended to `corrections`. Needs
// minimum <= maximum.
[[nodiscard]] std::uint32_t clamp(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum,
                                  std::string_view key, std::vector<std::string>& corrections);

// True when the text is empty or holds only Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

}  // namespace kalvera_core::config
