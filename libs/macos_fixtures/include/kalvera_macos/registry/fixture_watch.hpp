#pragma once

// Follows the file a fixture registry was loaded from: when the file changes
// (written in place, or a new file renamed over it), the registry is reloaded
// from it, which fires the arrival and removal notifications of what was
// plugged in or pulled out. A file that cannot be read or loaded is logged
// and the registry keeps its tree. The watch runs on the thread
// "kalvera-fixture-watch" until it is destroyed.

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "kalvera_macos/registry/fixture_registry.hpp"

namespace kalvera_macos::registry {

class FixtureFileWatch {
public:
    // `settle` is how often the file's size and time are compared when no
    // change notice comes (also the longest wait for the thread to stop).
    FixtureFileWatch(std::shared_ptr<FixtureRegistry> registry, const std::filesystem::path& file,
                     std::chrono::milliseconds settle = std::chrono::milliseconds(200));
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
