/*
 * Times a scope and logs the elapsed whole milliseconds on destruction; the name is only a view,
 * so its text must outlive the span.
 */
#include "detail/log.hpp"

namespace kalvera_macos::detail {

Span::Span(logging::Logger log, std::string_view name)
    : log_(log), name_(name), start_(std::chrono::steady_clock::now()), span_(name) {}

Span::~Span() {
    span_.close();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    log_.info(name_, {{"elapsed_ms", elapsed}});
}

}  // namespace kalvera_macos::detail
