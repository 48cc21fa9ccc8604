#pragma once

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera_storage {

// The storage library's one log, under the program's default target.
inline constexpr kalvera_platform::logging::Logger kLog{kalvera_platform::logging::kDefaultTarget};
// The language of what it writes there, error texts included.
inline constexpr auto kLogLanguage = kalvera_i18n::UiLanguage::German;

}  // namespace kalvera_storage
