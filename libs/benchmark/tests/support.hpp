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

namespace bench_test {

namespace fs = std::filesystem;

class LanguageGuard {
public:
    explicit LanguageGuard(kalvera_i18n::UiLanguage lang) : previous_(kalvera_i18n::language()) {
        kalvera_i18n::set_language(lang);
    }
    ~LanguageGuard() { kalvera_i18n::set_language(previous_); }
    LanguageGuard(const LanguageGuard&) = delete;
    LanguageGuard& operator=(const LanguageGuard&) = delete;

private:
    kalvera_i18n::UiLanguage previous_;
};

// A folder of its own for each test, removed afterwards. `base` chooses the
// file system it lies on.
class TempDir {
public:
    explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->name()) : "bench";
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = base / ("kalvera-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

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
