#pragma once

// Turning the configured language word into the process-wide UI language.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/config/model.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera::config {

// The user's preferred languages, most preferred first: the entries of
// LANGUAGE, then the messages locale (LC_ALL, LC_MESSAGES or LANG, the first
// that is set). The "C" and "POSIX" locales name no language and leave the
// list empty, LANGUAGE included.
[[nodiscard]] std::vector<std::string> preferred_languages(
    const std::function<std::optional<std::string>(const char*)>& env);
[[nodiscard]] std::vector<std::string> preferred_languages();

// "de" German, "en" English, "system" the first preferred language mapped with
// from_locale (English when there is none).
[[nodiscard]] kalvera_i18n::UiLanguage language_for(kalvera_core::config::Language word,
                                                    const std::vector<std::string>& preferred);

// Sets the process-wide UI language from the configuration's language word.
void apply_language(kalvera_core::config::Language word);

// The language word of "config.toml" in `folder` as the start will take it,
// read without changing anything (a second start must not touch the files of
// the first): the file's word when it reads as a configuration; "system",
// the default, when it is missing or cannot be read or parsed, since the
// start then runs on the defaults.
[[nodiscard]] kalvera_core::config::Language configured_language(const std::filesystem::path& folder);

}  // namespace kalvera::config
