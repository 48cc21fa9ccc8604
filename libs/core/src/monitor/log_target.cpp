/*
 * Sends log records to spdlog under a logger named after the record's target. log_record maps the
 * level, lets the default logger decide whether it passes, and only then fetches the target's
 * logger and formats the text. Those loggers are clones kept in one cache, which a mutex guards
 * for concurrent callers.
 */
#include "monitor/log_target.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kalvera_core::monitor::detail {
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

// One logger per target, sharing the sinks and the level of the process-wide
// logger; made again whenever that logger has been replaced.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    struct Cached {
        // Owning the origin keeps its address from being reused, so comparing pointers reliably
        // shows that the default logger was replaced.
        std::shared_ptr<spdlog::logger> origin;
        std::shared_ptr<spdlog::logger> logger;
    };
    static std::mutex mutex;
    static std::map<std::string, Cached, std::less<>> cache;
    auto origin = spdlog::default_logger();
    std::lock_guard lock(mutex);
    auto it = cache.find(target);
    if (it == cache.end()) it = cache.emplace(std::string(target), Cached{}).first;
    if (it->second.origin != origin || !it->second.logger) {
        it->second.logger = origin->clone(std::string(target));
        it->second.origin = origin;
    }
    // A clone takes over the level only when it is made; later changes are carried over here.
    it->second.logger->set_level(origin->level());
    return it->second.logger;
}

}  // namespace

void log_record(logging::Level level, std::string_view target, std::string_view message, logging::Fields fields) {
    const auto lvl = to_spdlog(level);
    if (!spdlog::default_logger_raw()->should_log(lvl)) return;
    // The constant "{}" keeps braces inside a message from being read as format placeholders.
    logger_for(target)->log(lvl, "{}", logging::format_record(message, fields));
}

}  // namespace kalvera_core::monitor::detail
