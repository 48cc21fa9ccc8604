#pragma once

// Small text helpers of the storage layer: trimming and cutting by characters
// (over the program's one UTF-8 decoder), lower-casing for sorting, and strict
// decimal integers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kalvera_storage::text {

// The text without Unicode white space at either end. Bytes that are not valid
// UTF-8 count as characters that are not white space.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// The first `max_chars` characters (Unicode scalar values) of the text.
[[nodiscard]] std::string_view cut_chars(std::string_view text, std::size_t max_chars) noexcept;

// Trimmed, then cut to `max_chars` characters; empty after trimming gives an
// empty text.
[[nodiscard]] std::string clean_name(std::string_view text, std::size_t max_chars);

// The text lower-cased for sorting: the letters of the Latin, Greek, Cyrillic,
// Armenian and Georgian scripts (and a few symbols that have a lower-case
// form) mapped as Unicode lower-cases them, "İ" to "i̇"; everything else, and
// bytes that are not valid UTF-8, unchanged.
[[nodiscard]] std::string to_lower(std::string_view text);

enum class IntError : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };

// The reason a text is not a number, as the log shows it.
[[nodiscard]] std::string_view int_error_text(IntError error) noexcept;

// A signed 64-bit decimal: one optional "+" or "-", then one or more ASCII
// digits and nothing else. Nothing is trimmed.
[[nodiscard]] std::expected<std::int64_t, IntError> parse_i64(std::string_view text) noexcept;

}  // namespace kalvera_storage::text
