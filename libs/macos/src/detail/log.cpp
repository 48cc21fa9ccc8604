#include "detail/log.hpp"

namespace kalvera_macos::detail {

void log_record(logging::Level level, std::string_view target, std::string_view message, logging::Fields fields) {
    logging::write_to(level, target, message, fields);
}

Span::Span(std::string_view target, std::string_view name)
    : target_(target), name_(name), start_(std::chrono::steady_clock::now()), span_(name) {}

Span::~Span() {
    span_.close();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    log_record(logging::Level::info, target_, name_, {{"elapsed_ms", elapsed}});
}

}  // namespace kalvera_macos::detail
