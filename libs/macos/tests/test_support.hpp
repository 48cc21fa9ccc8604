#pragma once

// Shared helpers of the platform-layer tests: fixture loading, stand-ins for
// the device-model services, and a capture of log records.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/types/descriptor.hpp"
#include "kalvera_testing/language_scope.hpp"

namespace kalvera_platform::types::descriptor {
inline void PrintTo(DescriptorKind kind, std::ostream* os) { *os << json::json_word(kind); }
inline void PrintTo(const DescriptorReadNote& note, std::ostream* os) {
    *os << "{" << json::json_word(note.kind) << ", \"" << note.message << "\"}";
}
}  // namespace kalvera_platform::types::descriptor

namespace kalvera_macos::testing {

inline std::filesystem::path data_dir() { return std::filesystem::path(KALVERA_TEST_DATA_DIR); }
inline std::filesystem::path fixture_path(const std::string& name) { return data_dir() / "fixtures" / name; }

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::shared_ptr<registry::FixtureRegistry> load_fixture(const std::string& name) {
    auto reg = registry::FixtureRegistry::load_file(fixture_path(name));
    if (!reg) {
        ADD_FAILURE() << reg.error().text(kalvera_i18n::UiLanguage::English);
        return nullptr;
    }
    return *reg;
}

inline std::shared_ptr<registry::FixtureRegistry> load_text(std::string_view json) {
    auto reg = registry::FixtureRegistry::load(json, "inline");
    if (!reg) {
        ADD_FAILURE() << reg.error().text(kalvera_i18n::UiLanguage::English);
        return nullptr;
    }
    return *reg;
}

// Collects the log records written while it lives, as "target|level|text".
class LogCapture {
public:
    LogCapture()
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)), previous_(spdlog::default_logger()) {
        sink_->set_pattern("%n|%l|%v");
        auto logger = std::make_shared<spdlog::logger>("kalvera", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        auto out = sink_->last_formatted();
        for (auto& l : out)
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return out;
    }
    [[nodiscard]] std::vector<std::string> lines_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (std::string_view(l).starts_with(prefix)) out.push_back(l);
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

using LanguageScope = kalvera_testing::LanguageScope;

}  // namespace kalvera_macos::testing
