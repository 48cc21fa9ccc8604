#pragma once

// Log records in the tests: LoggerScope keeps the process-wide logger and puts
// it back at the end of a scope (for tests that set logging up themselves);
// LogCapture takes every record written while it lives, at every level.
//
//   kalvera_testing::LogCapture log;
//   storage.open(...);
//   EXPECT_EQ(log.count("Datenbank geöffnet"), 1u);

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/logging/repeat_fold.hpp"

namespace kalvera_testing {

class LoggerScope {
public:
    LoggerScope() : previous_(spdlog::default_logger()) {}
    ~LoggerScope() { spdlog::set_default_logger(previous_); }
    LoggerScope(const LoggerScope&) = delete;
    LoggerScope& operator=(const LoggerScope&) = delete;

private:
    std::shared_ptr<spdlog::logger> previous_;
};

// One captured record.
struct LogRecord {
    std::string target;  // the logger name: the module path, or "kalvera"
    spdlog::level::level_enum level;
    std::string text;  // "message key=value …"

    // "warning message key=value …": the level as spdlog names it, then the text.
    [[nodiscard]] std::string line() const {
        const auto name = spdlog::level::to_string_view(level);
        return std::string(name.data(), name.size()) + ' ' + text;
    }
};

// Replaces the process-wide logger while it lives by one named "kalvera" that
// lets every level through and keeps all its records, in order (threads that
// log meanwhile included); the logger before comes back at the end.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        auto logger = std::make_shared<spdlog::logger>("kalvera", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every record so far.
    [[nodiscard]] std::vector<LogRecord> entries() const { return sink_->records(); }
    // The records whose text begins with `message`.
    [[nodiscard]] std::vector<LogRecord> entries_with(std::string_view message) const {
        std::vector<LogRecord> out;
        for (auto& record : entries()) {
            if (std::string_view(record.text).starts_with(message)) out.push_back(std::move(record));
        }
        return out;
    }

    // Every record's text.
    [[nodiscard]] std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (auto& record : entries()) out.push_back(std::move(record.text));
        return out;
    }
    // The texts that begin with `message`.
    [[nodiscard]] std::vector<std::string> with(std::string_view message) const {
        std::vector<std::string> out;
        for (auto& record : entries_with(message)) out.push_back(std::move(record.text));
        return out;
    }
    [[nodiscard]] std::size_t count(std::string_view message) const { return entries_with(message).size(); }

    // Every record as its line ("level text").
    [[nodiscard]] std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& record : entries()) out.push_back(record.line());
        return out;
    }
    // The lines that contain `needle` anywhere (level, message or fields).
    [[nodiscard]] std::vector<std::string> matching(std::string_view needle) const {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.find(needle) != std::string::npos) out.push_back(std::move(line));
        }
        return out;
    }
    // All lines, each ended by '\n'; empty when nothing was written.
    [[nodiscard]] std::string text() const {
        std::string out;
        for (const auto& line : lines()) out.append(line).push_back('\n');
        return out;
    }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<LogRecord> records() {
            std::lock_guard lock(this->mutex_);
            return records_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            records_.push_back(LogRecord{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                         std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}

    private:
        std::vector<LogRecord> records_;
    };

    LoggerScope scope_;  // first: takes the logger before this one, puts it back last
    std::shared_ptr<Sink> sink_;
};

// While it lives, a minute passes between any two log records, so records
// alike are each written rather than counted (for tests that wait on a
// repeated record).
class EveryRecordWritten {
public:
    EveryRecordWritten() {
        kalvera_platform::logging::detail::set_repeat_clock([t = std::int64_t{0}]() mutable { return t += 60'000; });
    }
    ~EveryRecordWritten() { kalvera_platform::logging::detail::set_repeat_clock({}); }
    EveryRecordWritten(const EveryRecordWritten&) = delete;
    EveryRecordWritten& operator=(const EveryRecordWritten&) = delete;
};

}  // namespace kalvera_testing
