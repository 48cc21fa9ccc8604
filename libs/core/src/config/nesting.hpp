#pragma once

// How deep a TOML text nests, found without parsing it. The TOML parser
// builds and later frees one table per part of a dotted key or table header
// and one node per array or inline table level, by recursion: a header of
// tens of thousands of parts ends the process on a full stack. A text that
// nests deeper than a configuration ever does is refused before it reaches
// the parser.

#include <cstddef>
#include <string_view>

namespace kalvera_core::config::nesting {

// Far deeper than any configuration (which nests three levels), far shallower
// than what strains a thread's stack.
inline constexpr std::size_t kDeepest = 64;

// True when no value, table or array of `text` lies deeper than `deepest`
// levels: the parts of its table header, the parts of its dotted key, and
// each enclosing array and inline table (with the parts of the keys inside
// it) count one level each. Reads TOML's strings and comments as such, so
// that a dot or bracket inside them counts nothing. A text that is no TOML
// may be answered either way; the parser then refuses it.
[[nodiscard]] bool within(std::string_view text, std::size_t deepest = kDeepest) noexcept;

}  // namespace kalvera_core::config::nesting
