/*
 * Keeps the interface language in one atomic byte that readers and the setter share without a
 * lock, and derives a language from locale text without touching that byte.
 */
#include "kalvera_i18n/language.hpp"

#include <atomic>

#include "kalvera_i18n/text/unicode.hpp"

namespace kalvera_i18n {

namespace {

std::atomic<std::uint8_t> g_current{0};

}  // namespace

UiLanguage language() noexcept {
    // Any stored value other than 1 reads as German, the initial 0 included.
    return g_current.load(std::memory_order_relaxed) == 1 ? UiLanguage::English : UiLanguage::German;
}

bool is_english() noexcept { return g_current.load(std::memory_order_relaxed) == 1; }

void set_language(UiLanguage value) noexcept {
    g_current.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
}

UiLanguage from_locale(std::string_view locale) noexcept {
    // Only the first two bytes after the white space decide.
    const auto text = text::trim_white_space(locale);
    // The size test guards both reads.
    if (text.size() >= 2 && (text[0] == 'd' || text[0] == 'D') && (text[1] == 'e' || text[1] == 'E'))
        return UiLanguage::German;
    return UiLanguage::English;
}

}  // namespace kalvera_i18n
