#include "detail/log.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kalvera_macos::detail {
namespace {

spdlog::level::level_enum to_spdlog(logging::Level level) {
    switch (level) {
        case logging::Level::trace:
            return spdlog::level::trace;
        case logging::Level::debug:
            return spdlog::level::debug;
        case logging::Level::info:
            return spdlog::level::info;
        case logging::Level::warn:
            return spdlog::level::warn;
        case logging::Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

// A logger per target that shares the sinks and level of the process-wide
// logger; rebuilt when that logger is replaced.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    struct Cached {
        spdlog::logger* origin = nullptr;
        std::shared_ptr<spdlog::logger> logger;
    };
    static std::mutex mutex;
    static std::map<std::string, Cached, std::less<>> cache;
    auto origin = spdlog::default_logger();
    std::lock_guard lock(mutex);
    auto it = cache.find(target);
    if (it == cache.end()) it = cache.emplace(std::string(target), Cached{}).first;
    if (it->second.origin != origin.get() || !it->second.logger) {
        it->second.logger = origin->clone(std::string(target));
        it->second.origin = origin.get();
    }
    it->second.logger->set_level(origin->level());
    return it->second.logger;
}

}  // namespace

void log_record(logging::Level level, std::string_view target, std::string_view message, logging::Fields fields) {
    const auto lvl = to_spdlog(level);
    if (!spdlog::default_logger_raw()->should_log(lvl)) return;
    logger_for(target)->log(lvl, "{}", logging::format_record(message, fields));
}

Span::Span(std::string_view target, std::string_view name)
    : target_(target), name_(name), start_(std::chrono::steady_clock::now()) {}

Span::~Span() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    log_record(logging::Level::info, target_, name_, {{"elapsed_ms", elapsed}});
}

}  // namespace kalvera_macos::detail
