#pragma once

namespace kalvera_platform {
inline constexpr const char* kVersion = "0.1.0";
}
