#pragma once

// Log records of the monitoring modules: a German message with named fields,
// written with the module path as the record's target (the logger name shown
// on the line).

#include <string_view>

#include "kalvera_platform/logging/log.hpp"

namespace kalvera_core::monitor::detail {

namespace logging = kalvera_platform::logging;

void log_record(logging::Level level, std::string_view target, std::string_view message, logging::Fields fields = {});

}  // namespace kalvera_core::monitor::detail
