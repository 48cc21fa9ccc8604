#include "kalvera/config/language.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "kalvera_core/config/document.hpp"
#include "kalvera_core/config/file.hpp"
#include "kalvera_core/config/validate.hpp"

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
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env(name); value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    std::vector<std::string> languages;
    if (names_no_language(locale)) return languages;
    if (auto list = env("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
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
    if (preferred.empty()) return UiLanguage::English;
    return kalvera_i18n::from_locale(preferred.front());
}

void apply_language(Language word) { kalvera_i18n::set_language(language_for(word, preferred_languages())); }

Language configured_language(const std::filesystem::path& folder) {
    // A configuration file is a few kilobytes; a huge one is no configuration.
    constexpr std::size_t kMostBytes = 1 << 20;
    std::ifstream in(folder / kalvera_core::config::kConfigFileName, std::ios::binary);
    if (!in) return Language::System;
    std::string text;
    text.resize(kMostBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMostBytes) return Language::System;
    auto parsed = kalvera_core::config::read_document(text);
    if (!parsed) return Language::System;
    std::vector<std::string> corrections;
    return kalvera_core::config::validate(std::move(*parsed), corrections).general.language;
}

}  // namespace kalvera::config
