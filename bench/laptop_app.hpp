#pragma once

// The running application on the laptop fixture's bus, for the benches that
// plug a memory stick in and out: quiet logging, its folders (configuration,
// data, home) in a fresh temporary folder, the fixture registry as its
// backend, and the stick's registry subtree ready to add under "HS02".

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/logging/setup.hpp"

namespace kalvera_bench {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LaptopApp {
    std::filesystem::path root;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<kalvera_macos::registry::FixtureRegistry> registry;
    std::shared_ptr<kalvera::state::AppState> app;
    // The memory stick of the tests, plugged under "HS02".
    std::string stick;

    LaptopApp() {
        namespace fs = std::filesystem;
        kalvera_platform::logging::init(kalvera_platform::logging::LoggingOptions{
            .level_text = "error", .max_log_files = 1, .folder = std::nullopt});
        std::string pattern = (fs::temp_directory_path() / "kalvera-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        const fs::path source = KALVERA_SOURCE_DIR;
        registry =
            *kalvera_macos::registry::FixtureRegistry::load_file(source / "libs/macos/tests/fixtures/laptop.json");
        stick = read_file(source / "app/tests/fixtures/stick_on_hs02.json");
        kalvera::state::InitOptions options;
        options.runtime = &runtime;
        options.folders.env = [config = (root / "config").string(), data = (root / "data").string(),
                               home = root.string()](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
            if (std::string_view(name) == "XDG_DATA_HOME") return data;
            if (std::string_view(name) == "HOME") return home;
            return std::nullopt;
        };
        options.backend = kalvera_macos::fixture_backend(registry);
        app = *kalvera::state::AppState::initialise(std::move(options));
    }
    LaptopApp(const LaptopApp&) = delete;
    LaptopApp& operator=(const LaptopApp&) = delete;
    ~LaptopApp() {
        app->shutdown();
        runtime.stop();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// Removes a temporary folder when it is dropped, or earlier by remove_now():
// for an application left in place at exit (its stuck work still holds
// threads, so it is never torn down), whose folder with its database would
// otherwise stay behind on every run.
class FolderRemovedAtExit {
public:
    explicit FolderRemovedAtExit(std::filesystem::path folder) : folder_(std::move(folder)) {}
    FolderRemovedAtExit(const FolderRemovedAtExit&) = delete;
    FolderRemovedAtExit& operator=(const FolderRemovedAtExit&) = delete;
    ~FolderRemovedAtExit() { remove_now(); }
    void remove_now() const {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

}  // namespace kalvera_bench
