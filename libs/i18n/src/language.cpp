#include "kalvera_i18n/language.hpp"

#include <array>
#include <atomic>

namespace kalvera_i18n {

namespace {

std::atomic<std::uint8_t> g_current{0};

// Decodes one UTF-8 scalar at s[i]; returns its length (0 when invalid).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

bool is_unicode_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    constexpr std::array<char32_t, 9> others{0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t o : others)
        if (c == o) return true;
    return false;
}

std::string_view trim_leading(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        const auto len = decode(s, i, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        i += len;
    }
    return s.substr(i);
}

}  // namespace

UiLanguage language() noexcept {
    return g_current.load(std::memory_order_relaxed) == 1 ? UiLanguage::English : UiLanguage::German;
}

bool is_english() noexcept { return g_current.load(std::memory_order_relaxed) == 1; }

void set_language(UiLanguage value) noexcept {
    g_current.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
}

UiLanguage from_locale(std::string_view locale) noexcept {
    // Only the first two bytes after leading white space decide, so trailing
    // white space never matters.
    const auto text = trim_leading(locale);
    if (text.size() >= 2 && (text[0] == 'd' || text[0] == 'D') && (text[1] == 'e' || text[1] == 'E'))
        return UiLanguage::German;
    return UiLanguage::English;
}

}  // namespace kalvera_i18n
