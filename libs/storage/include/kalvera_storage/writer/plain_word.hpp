#pragma once

// Enumerations are stored as their bare JSON words ("highSpeed", "portBound").

#include <string>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/device.hpp"

namespace kalvera_storage::writer {

// The value's JSON text without the surrounding double quotes; empty when the
// value has no word.
template <class E>
requires kalvera_platform::json::WordEnum<E>
[[nodiscard]] std::string plain_word(E value) {
    std::string text = kalvera_platform::json::to_compact(value);
    const auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

}  // namespace kalvera_storage::writer
