#pragma once

#include "kalvera_platform/logging/setup.hpp"

namespace kalvera_platform::logging::detail {

// Makes every Logger apply the filter's per-target levels; a filter
// without target directives leaves the decision to the logger's level alone.
void install_target_filter(const LogFilter& filter);

}  // namespace kalvera_platform::logging::detail
