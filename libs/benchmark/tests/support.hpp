#pragma once

// Shared helpers of the benchmark tests: the UI language for one scope, a
// scratch folder, and captured log records.

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_i18n/language.hpp"
#include "kalvera_testing/language_scope.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace bench_test {

namespace fs = std::filesystem;

using LanguageGuard = kalvera_testing::LanguageScope;

using TempDir = kalvera_testing::ScratchDir;

// Every log record written while it lives, as "level message key=value ...".
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("bench-test", sink_);
        logger->set_level(spdlog::level::trace);
        logger->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }
    [[nodiscard]] std::vector<std::string> matching(std::string_view needle) const {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace bench_test
