#include "kalvera_platform/logging/log.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kalvera_platform/logging/repeat_fold.hpp"
#include "logging/target_filter.hpp"

namespace kalvera_platform::logging {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (unsigned char c : value) {
        if (c <= 0x20 || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
    }
    return false;
}

void append_value(std::string& out, std::string_view value) {
    if (!needs_quotes(value)) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
}

// spdlog creates its registry lazily inside the shared library, which is not
// built with ThreadSanitizer; reaching it through a static of our own makes its
// creation visible to every thread that logs, whichever thread logs first.
spdlog::details::registry& registry() {
    static spdlog::details::registry& instance = spdlog::details::registry::instance();
    return instance;
}

// The process-wide logger, taken under the registry's lock. The logger can be
// replaced while other threads log (a new log setup, a test capturing records);
// spdlog's raw default pointer is read without that lock, so a thread could
// see a half-published logger or keep using one that was just freed.
std::shared_ptr<spdlog::logger> default_logger() { return registry().default_logger(); }

// One logger per target that shares the sinks and the level of the
// process-wide logger; made again whenever that logger has been replaced.
std::shared_ptr<spdlog::logger> logger_for(const std::shared_ptr<spdlog::logger>& origin, std::string_view target) {
    struct Cached {
        std::shared_ptr<spdlog::logger> origin;
        std::shared_ptr<spdlog::logger> logger;
    };
    static std::mutex mutex;
    static std::map<std::string, Cached, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(target);
    if (it == cache.end()) it = cache.emplace(std::string(target), Cached{}).first;
    if (it->second.origin != origin || !it->second.logger) {
        it->second.logger = origin->clone(std::string(target));
        it->second.origin = origin;
    }
    it->second.logger->set_level(origin->level());
    return it->second.logger;
}

// The filter with target directives; null while there are none, so that
// records without a target cost no lookup.
std::atomic<std::shared_ptr<const LogFilter>>& target_filter() {
    static std::atomic<std::shared_ptr<const LogFilter>> filter;
    return filter;
}

bool passes(Level level, std::string_view target) {
    const auto filter = target_filter().load();
    if (!filter) return true;
    const LevelFilter allowed = filter->level_for(target);
    // LevelFilter counts up from off to trace, Level from trace to error.
    return static_cast<int>(allowed) >= 5 - static_cast<int>(level);
}

// The fold of repeated records, for the process-wide logger it was filled
// for: a new logger (a new set-up, a test capturing records) starts afresh.
struct Folding {
    std::mutex mutex;
    RepeatFold fold;
    // Weak, so that a new logger made where a freed one lived is new here too.
    std::weak_ptr<spdlog::logger> origin;
    std::function<std::int64_t()> clock;
};

// Never destroyed: threads may still log while the program ends.
Folding& folding() {
    static auto* instance = new Folding;
    return *instance;
}

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void emit(const std::shared_ptr<spdlog::logger>& origin, std::string_view target, Level level,
          const std::string& text) {
    if (target == kDefaultTarget) {
        // Records of the default target are written by the process-wide
        // logger itself: no copy of it to look up.
        origin->log(to_spdlog(level), "{}", text);
    } else {
        logger_for(origin, target)->log(to_spdlog(level), "{}", text);
    }
}

}  // namespace

namespace detail {

void set_repeat_clock(std::function<std::int64_t()> clock) {
    Folding& state = folding();
    std::lock_guard lock(state.mutex);
    state.clock = std::move(clock);
    state.fold.clear();
}

void install_target_filter(const LogFilter& filter) {
    target_filter().store(filter.targets.empty() ? nullptr : std::make_shared<const LogFilter>(filter));
}

}  // namespace detail

std::string format_record(std::string_view message, Fields fields) {
    std::string out(message);
    for (const Field& field : fields) {
        out.push_back(' ');
        out.append(field.key);
        out.push_back('=');
        append_value(out, field.value);
    }
    return out;
}

bool Logger::enabled(Level level) const {
    return default_logger()->should_log(to_spdlog(level)) && passes(level, target_);
}

void Logger::write(Level level, std::string_view message, Fields fields) const {
    const auto origin = default_logger();
    if (!origin->should_log(to_spdlog(level)) || !passes(level, target_)) return;
    const std::string text = format_record(message, fields);
    RepeatFold::Verdict verdict;
    {
        Folding& state = folding();
        std::lock_guard lock(state.mutex);
        if (state.origin.lock() != origin) {
            state.fold.clear();
            state.origin = origin;
        }
        verdict = state.fold.admit(target_, level, text, state.clock ? state.clock() : steady_ms());
    }
    for (const auto& summary : verdict.summaries) {
        emit(origin, summary.target, summary.level, repeat_summary_text(summary.text, summary.more));
    }
    if (verdict.write) emit(origin, target_, level, text);
}

}  // namespace kalvera_platform::logging
