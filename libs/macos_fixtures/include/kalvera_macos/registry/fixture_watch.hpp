#pragma once

// Follows the file a fixture registry was loaded from: when the file changes
// (written in place, or a new file renamed over it), the registry is reloaded
// from it, which fires the arrival and removal notifications of what was
// plugged in or pulled out. A file that cannot be loaded is logged and the
// registry keeps its tree. A change that cannot be read (no descriptor left,
// an I/O error) is logged and read again, sooner at first and then every few
// seconds, until it can be: never dropped. The watch runs on the thread
// "kalvera-fixture-watch" until it is destroyed.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kalvera_macos/registry/fixture_registry.hpp"

namespace kalvera_macos::registry {

class FixtureFileWatch {
public:
    // Reads the file's text, or says why it cannot.
    using Reader = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;

    // The first wait before a change that could not be read is read again;
    // it doubles with every failure up to kLongestRetry.
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLongestRetry{2'000};

    // `settle` is how often the file's size and time are compared when no
    // change notice comes (also the longest wait for the thread to stop).
    // `read` reads the file (the plain read when empty).
    FixtureFileWatch(std::shared_ptr<FixtureRegistry> registry, const std::filesystem::path& file,
                     std::chrono::milliseconds settle = std::chrono::milliseconds(200), Reader read = {});
    ~FixtureFileWatch();
    FixtureFileWatch(const FixtureFileWatch&) = delete;
    FixtureFileWatch& operator=(const FixtureFileWatch&) = delete;

    // How many reloads changed the registry so far.
    [[nodiscard]] std::uint64_t reloads() const noexcept;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace kalvera_macos::registry
