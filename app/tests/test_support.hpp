#pragma once

// Helpers of the application tests: a temporary folder, folder sources that
// point into it, a log capture and waiting for a condition.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvera/config/folders.hpp"
#include "kalvera_testing/log_capture.hpp"
#include "kalvera_testing/scratch_dir.hpp"

namespace kalvera::testing {

namespace fs = std::filesystem;

using TempDir = kalvera_testing::ScratchDir;

// Folder sources whose XDG folders lie in `root` ("config", "data"), with any
// further variables given.
inline config::FolderSources folders_in(const fs::path& root, std::map<std::string, std::string> extra = {}) {
    extra.emplace("XDG_CONFIG_HOME", (root / "config").string());
    extra.emplace("XDG_DATA_HOME", (root / "data").string());
    extra.emplace("HOME", root.string());
    config::FolderSources sources;
    sources.env = [values = std::move(extra)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
    sources.account_home = [] { return std::optional<std::string>(); };
    sources.temp_directory = root;
    return sources;
}

inline fs::path config_folder_in(const fs::path& root) { return root / "config" / config::kApplicationId; }
inline fs::path database_in(const fs::path& root) { return root / "data" / config::kApplicationId / "kalvera.db"; }

using LogCapture = kalvera_testing::LogCapture;

// Polls `condition` every 5 ms until it holds or its time is up. A wait is
// never a measure of speed (the benchmarks are): whatever time a test names,
// the wait gives up no sooner than after a minute, enough for a sanitizer build
// on two cores shared by every test program of the suite. A condition that
// holds ends the wait at once.
inline constexpr std::chrono::milliseconds kLongestLoadedWait{60'000};

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kLongestLoadedWait) {
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, kLongestLoadedWait);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets an environment variable (none: removes it) for the life of the object,
// then restores it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace kalvera::testing
