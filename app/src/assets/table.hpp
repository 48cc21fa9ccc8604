#pragma once

// The generated table (written at build time by kalvera_assets_gen).

#include <cstddef>

#include "kalvera/assets/assets.hpp"

namespace kalvera::assets::generated {

extern const Asset kTable[];
extern const std::size_t kTableSize;

}  // namespace kalvera::assets::generated
