/*
 * Derives the interface language from the configured word and, when that word leaves it to the
 * system, from the locale variables. The environment is passed in as a function, so the order of
 * preference can be worked out without touching the real one. Only the first preferred entry
 * decides the language.
 */
#include "kalvera/config/language.hpp"

#include <cstdlib>
#include <string_view>

#include "kalvera_core/config/file.hpp"

namespace kalvera::config {

using kalvera_core::config::Language;
using kalvera_i18n::UiLanguage;

namespace {

// "C", "POSIX" and their variants ("C.UTF-8") are no language.
bool names_no_language(std::string_view locale) {
    return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.") ||
           locale.starts_with("C@") || locale.starts_with("POSIX.");
}

}  // namespace

std::vector<std::string> preferred_languages(const std::function<std::optional<std::string>(const char*)>& env) {
    std::string locale;
    // The first variable that is set and not empty wins; an empty LC_ALL does not hide LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env(name); value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    std::vector<std::string> languages;
    // Without a real locale LANGUAGE is not looked at either, and the list stays empty.
    if (names_no_language(locale)) return languages;
    if (auto list = env("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            // Without a colon the length is npos and substr takes the whole rest. "de::en" gives
            // "de" and "en", since empty entries are dropped. With LANG "fr_FR.UTF-8" the list
            // ends as de, en, fr_FR.UTF-8.
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) languages.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    languages.push_back(locale);
    return languages;
}

std::vector<std::string> preferred_languages() {
    return preferred_languages([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

UiLanguage language_for(Language word, const std::vector<std::string>& preferred) {
    switch (word) {
        case Language::De:
            return UiLanguage::German;
        case Language::En:
            return UiLanguage::English;
        case Language::System:
            break;
    }
    // No preference at all means English.
    if (preferred.empty()) return UiLanguage::English;
    return kalvera_i18n::from_locale(preferred.front());
}

void apply_language(Language word) { kalvera_i18n::set_language(language_for(word, preferred_languages())); }

Language configured_language(const std::filesystem::path& folder) {
    // The same careful read as the start's own: never blocking on a pipe in
    // the file's place, never handing the parser a text it cannot take.
    const auto config = kalvera_core::config::peek(folder);
    // A configuration that cannot be read counts as following the system.
    return config ? config->general.language : Language::System;
}

}  // namespace kalvera::config
