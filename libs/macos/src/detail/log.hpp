#pragma once

// Log records of this layer: a German message with named fields, written
// through the logger of the module (its path is the record's target).

#include <chrono>
#include <string_view>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"

namespace kalvera_macos::detail {

namespace logging = kalvera_platform::logging;

// An info-level timing span: logs its name with the elapsed milliseconds when it ends.
class Span {
public:
    Span(logging::Logger log, std::string_view name);
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span();

private:
    logging::Logger log_;
    std::string_view name_;
    std::chrono::steady_clock::time_point start_;
    logging::Span span_;  // timed by the process's span layer
};

}  // namespace kalvera_macos::detail
