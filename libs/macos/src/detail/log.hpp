#pragma once

// Log records of this layer: a German message with named fields, written with
// the module path as the record's target (the logger name of the line).

#include <chrono>
#include <string_view>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"

namespace kalvera_macos::detail {

namespace logging = kalvera_platform::logging;

void log_record(logging::Level level, std::string_view target, std::string_view message, logging::Fields fields = {});

// An info-level timing span: logs its name with the elapsed milliseconds when it ends.
class Span {
public:
    Span(std::string_view target, std::string_view name);
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    ~Span();

private:
    std::string_view target_;
    std::string_view name_;
    std::chrono::steady_clock::time_point start_;
    logging::Span span_;  // timed by the process's span layer
};

}  // namespace kalvera_macos::detail
