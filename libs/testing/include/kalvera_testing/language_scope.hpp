#pragma once

// Sets the UI language for one scope and restores the one before.

#include "kalvera_i18n/language.hpp"

namespace kalvera_testing {

class LanguageScope {
public:
    explicit LanguageScope(kalvera_i18n::UiLanguage language) : previous_(kalvera_i18n::language()) {
        kalvera_i18n::set_language(language);
    }
    ~LanguageScope() { kalvera_i18n::set_language(previous_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    kalvera_i18n::UiLanguage previous_;
};

}  // namespace kalvera_testing
