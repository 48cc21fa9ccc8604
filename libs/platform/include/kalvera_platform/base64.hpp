#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kalvera_platform {

// RFC 4648 base64, standard alphabet, padded, no line breaks.
[[nodiscard]] std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace kalvera_platform
