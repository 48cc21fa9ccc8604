/*
 * Reads the log level settings and sets up the process-wide logger from them. A setting is a
 * comma-separated list with at most one bare level and any number of target=level entries; the
 * environment comes before the configured text. init gives the sinks the most verbose level found
 * and installs the full filter separately, so finer per-target decisions are made before a record
 * reaches the sinks. Console and file share one line layout, but the file is optional.
 */
#include "kalvera_platform/logging/setup.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/logging/daily_log.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "logging/daily_sink.hpp"
#include "logging/target_filter.hpp"

namespace kalvera_platform::logging {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts are required: tolower is undefined for negative values, which a plain char can
        // hold for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

spdlog::level::level_enum to_spdlog(LevelFilter filter) {
    switch (filter) {
        case LevelFilter::off:
            return spdlog::level::off;
        case LevelFilter::error:
            return spdlog::level::err;
        case LevelFilter::warn:
            return spdlog::level::warn;
        case LevelFilter::info:
            return spdlog::level::info;
        case LevelFilter::debug:
            return spdlog::level::debug;
        case LevelFilter::trace:
            return spdlog::level::trace;
    }
    // Reached just for a value outside the enumeration.
    return spdlog::level::info;
}

// The level as a right-aligned upper-case word: "ERROR", " WARN", " INFO".
class LevelWord final : public spdlog::custom_flag_formatter {
public:
    // All words are five characters wide, so the columns after them line up. Critical has no word
    // of its own and is shown as ERROR.
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view word = " INFO";
        switch (msg.level) {
            case spdlog::level::trace:
                word = "TRACE";
                break;
            case spdlog::level::debug:
                word = "DEBUG";
                break;
            case spdlog::level::warn:
                word = " WARN";
                break;
            case spdlog::level::err:
            case spdlog::level::critical:
                word = "ERROR";
                break;
            default:
                break;
        }
        dest.append(word.data(), word.data() + word.size());
    }
    // spdlog clones a formatter together with its custom flags, so the flag must be able to copy
    // itself.
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelWord>();
    }
};

// UTC time stamp, level, target, then the message with its fields.
std::unique_ptr<spdlog::formatter> line_format() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag has to be registered before set_pattern, which compiles the pattern and looks up
    // custom flags at that moment.
    formatter->add_flag<LevelWord>('*');
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    return formatter;
}

}  // namespace

// Accepts exactly one of the six words, ignoring case and surrounding ASCII space: \" Warn \" is
// accepted, while warning is not.
std::optional<LevelFilter> parse_filter(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kWords{{
        {"off", LevelFilter::off},
        {"error", LevelFilter::error},
        {"warn", LevelFilter::warn},
        {"info", LevelFilter::info},
        {"debug", LevelFilter::debug},
        {"trace", LevelFilter::trace},
    }};
    const std::string_view word = kalvera_i18n::text::trim_ascii_space(text);
    for (const auto& [name, filter] : kWords) {
        if (equals_ignoring_case(word, name)) return filter;
    }
    return std::nullopt;
}

// The longest matching name wins, and a name covers itself and whatever follows it after \"::\".
// With app=info and app::db=debug, app::db::pool gets debug and app::ui gets info, while apple
// falls back to the default level.
LevelFilter LogFilter::level_for(std::string_view target) const {
    std::size_t best = 0;
    LevelFilter level = default_level;
    for (const auto& [name, filter] : targets) {
        const bool covers = target == name || (target.size() > name.size() && target.starts_with(name) &&
                                               target.substr(name.size()).starts_with("::"));
        // Two covering names of equal length are the same name, so >= lets the later entry win.
        if (covers && name.size() >= best) {
            best = name.size();
            level = filter;
        }
    }
    return level;
}

// Relies on LevelFilter counting up from off to trace. With default warn and one target at debug,
// the result is debug.
LevelFilter LogFilter::most_verbose() const {
    LevelFilter level = default_level;
    for (const auto& [name, filter] : targets) {
        if (static_cast<int>(filter) > static_cast<int>(level)) level = filter;
    }
    return level;
}

// Takes the text as a whole or not at all: one bad part makes the result empty.
// \"warn,app::db=debug\" gives default warn and one target entry.
std::optional<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter result;
    // Without a bare level, targets that are not listed stay silent.
    result.default_level = LevelFilter::off;
    bool have_default = false;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = kalvera_i18n::text::trim_ascii_space(rest.substr(0, comma));
        // An empty text, a doubled comma and a trailing comma all end here.
        if (part.empty()) return std::nullopt;
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            auto level = parse_filter(part);
            if (!level || have_default) return std::nullopt;
            result.default_level = *level;
            have_default = true;
        } else {
            const std::string_view target = kalvera_i18n::text::trim_ascii_space(part.substr(0, eq));
            // The split is at the first equals sign; a second one lands in the level word and
            // makes it fail.
            auto level = parse_filter(part.substr(eq + 1));
            if (target.empty() || !level) return std::nullopt;
            for (char c : target) {
                const auto u = static_cast<unsigned char>(c);
                if (!(std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.')) return std::nullopt;
            }
            result.targets.emplace_back(std::string(target), *level);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return result;
}

// A value that does not parse counts as not given, so a misspelt environment setting falls back to
// the configured text, and that in turn to a default LogFilter.
LogFilter choose_log_filter(const char* env_value, std::string_view configured) {
    if (env_value != nullptr) {
        if (auto filter = parse_log_filter(env_value)) return *filter;
    }
    if (auto filter = parse_log_filter(configured)) return *filter;
    return LogFilter{};
}

LevelFilter choose_filter(const char* env_value, std::string_view configured) {
    if (env_value != nullptr) {
        if (auto filter = parse_filter(env_value)) return *filter;
    }
    if (auto filter = parse_filter(configured)) return *filter;
    return LevelFilter::info;
}

// Follows the NO_COLOR convention: the variable counts when set to anything but an empty string.
bool plain_console(const char* no_color_value) { return no_color_value != nullptr && no_color_value[0] != '\0'; }

LoggingStatus init(const LoggingOptions& options) {
    LoggingStatus status;
    status.log_filter = choose_log_filter(std::getenv("KALVERA_LOG"), options.level_text);
    // Holds the default level alone; the per-target levels are in log_filter.
    status.filter = status.log_filter.default_level;
    // The sinks let through what any target may write; each Logger
    // applies the per-target levels.
    const auto level = to_spdlog(status.log_filter.most_verbose());
    detail::install_target_filter(status.log_filter);

    std::vector<spdlog::sink_ptr> sinks;
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        plain_console(std::getenv("NO_COLOR")) ? spdlog::color_mode::never : spdlog::color_mode::automatic);
    // A sink owns its formatter, so the console and the file each get a new one.
    console->set_formatter(line_format());
    console->set_level(level);
    sinks.push_back(std::move(console));

    if (options.folder) {
        // If the folder cannot be used, create returns null and logging goes on with the console
        // alone.
        if (auto daily = DailyLog::create(*options.folder, options.max_log_files, "kalvera-")) {
            auto file = std::make_shared<DailySink>(std::move(daily));
            file->set_formatter(line_format());  // never coloured
            file->set_level(level);
            sinks.push_back(std::move(file));
            status.file_output = true;
        }
    }

    auto logger = std::make_shared<spdlog::logger>(std::string(kDefaultTarget), sinks.begin(), sinks.end());
    // The logger checks its own level before the sinks check theirs, so it must be as verbose as
    // they are.
    logger->set_level(level);
    logger->flush_on(spdlog::level::trace);  // console lines must not wait in a buffer
    // Comes last, so that other threads get to see the logger only once its sinks and levels are
    // in place.
    spdlog::set_default_logger(std::move(logger));
    return status;
}

}  // namespace kalvera_platform::logging
