#pragma once

#include <cstdint>
#include <string_view>

namespace kalvera_i18n {

// The language of every text the backend builds for the user. German until set.
enum class UiLanguage : std::uint8_t { German = 0, English = 1 };

[[nodiscard]] UiLanguage language() noexcept;
[[nodiscard]] bool is_english() noexcept;
void set_language(UiLanguage value) noexcept;

// German when the trimmed locale text begins with the letters "de" in any case,
// English otherwise (also for an empty text).
[[nodiscard]] UiLanguage from_locale(std::string_view locale) noexcept;

// Picks the twin of the current language.
[[nodiscard]] inline std::string_view pick(std::string_view de, std::string_view en) noexcept {
    return is_english() ? en : de;
}

// Picks the twin of the given language.
[[nodiscard]] inline std::string_view pick(UiLanguage lang, std::string_view de, std::string_view en) noexcept {
    return lang == UiLanguage::English ? en : de;
}

}  // namespace kalvera_i18n
