#pragma once

#include <filesystem>
#include <string>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/json/text_sink.hpp"

namespace kalvera::export_run {

// A path as the user reads it in a message: its bytes, with anything that is not
// UTF-8 replaced.
inline std::string display(const std::filesystem::path& path) {
    return kalvera_i18n::text::replace_invalid_utf8(path.native());
}

}  // namespace kalvera::export_run
