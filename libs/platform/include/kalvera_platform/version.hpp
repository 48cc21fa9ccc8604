#pragma once

// The application's version, its one source: CMakeLists.txt reads it from here.
namespace kalvera_platform {
inline constexpr const char* kVersion = "1.0.0";
}
