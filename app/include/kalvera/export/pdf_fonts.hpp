#pragma once

// The web view's PDF writer embeds every TrueType font it uses whole, once per
// style and sometimes more than once: a one-page report carries megabytes of
// glyphs it never draws. This cuts each embedded font program down to the
// glyphs that the file's pages show (the glyph numbers stay as they are, so
// the pages, their text and its Unicode mapping are untouched) and keeps one
// copy of font programs that were embedded more than once.

#include <optional>
#include <string>
#include <string_view>

namespace kalvera::export_pdf {

// The compacted file, or nothing when the file is not of the plain form this
// understands (one classic cross-reference table, stream lengths given
// directly) or nothing in it could be made smaller; the caller keeps the
// original then.
[[nodiscard]] std::optional<std::string> compact_fonts(std::string_view pdf);

}  // namespace kalvera::export_pdf
