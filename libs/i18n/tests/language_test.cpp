/*
 * Checks the process-wide language setting and the choice of a language from locale text. The
 * first test changes state that outlives it, so its order of calls matters; the second works on a
 * table and leaves the setting alone.
 */
#include "kalvera_i18n/language.hpp"

#include <gtest/gtest.h>

using kalvera_i18n::UiLanguage;

TEST(UiLanguage, GermanUntilSetThenFollowsTheLastValue) {
    // Holds only while nothing earlier in the process has set a language.
    EXPECT_FALSE(kalvera_i18n::is_english());
    EXPECT_EQ(kalvera_i18n::language(), UiLanguage::German);
    const std::string before(kalvera_i18n::pick("Gerät", "Device"));
    kalvera_i18n::set_language(UiLanguage::English);
    EXPECT_TRUE(kalvera_i18n::is_english());
    EXPECT_EQ(kalvera_i18n::pick("Gerät", "Device"), "Device");
    EXPECT_EQ(before, "Gerät");
    // Also leaves German behind for whatever runs next in this process.
    kalvera_i18n::set_language(UiLanguage::German);
    EXPECT_EQ(kalvera_i18n::language(), UiLanguage::German);
}

TEST(UiLanguage, FromLocale) {
    struct Case {
        const char* locale;
        UiLanguage expected;
    };
    // Some literals are split because a hex escape would otherwise swallow the following d and e
    // as digits.
    const Case cases[] = {
        {" de_DE ", UiLanguage::German},
        {"DE", UiLanguage::German},
        {"dE-x", UiLanguage::German},
        {"Deutsch", UiLanguage::German},
        {"\xC2\xA0"
         "de",
         UiLanguage::German},  // no-break space first
        {"\xE3\x80\x80"
         "de_AT",
         UiLanguage::German},  // ideographic space
        {"\t\n de", UiLanguage::German},
        {"en_US", UiLanguage::English},
        {"d", UiLanguage::English},
        {"", UiLanguage::English},
        {"   ", UiLanguage::English},
        {"\xC3\x9F"
         "de",
         UiLanguage::English},  // a non-ASCII letter first
        {"\xC3\xA9"
         "n",
         UiLanguage::English},
    };
    for (const auto& c : cases) EXPECT_EQ(kalvera_i18n::from_locale(c.locale), c.expected) << '"' << c.locale << '"';
}
