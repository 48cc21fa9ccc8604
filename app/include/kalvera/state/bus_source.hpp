#pragma once

// The bus source: everything that differs between a recorded bus and this
// machine's — the registry and device access, the interface counters, what
// ejects disks, the media frameworks, and the watch on a fixture file. Chosen
// once, when the state is built; nothing after that asks which one it has.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/disk_eject.hpp"
#include "kalvera_macos/media/media_system.hpp"
#include "kalvera_macos/registry/fixture_watch.hpp"
#include "kalvera_macos/traffic/link_counters.hpp"

namespace kalvera::state {

struct BusSource {
    kalvera_macos::Backend backend;
    // Set by hand for a recording, the machine's own otherwise.
    std::shared_ptr<kalvera_macos::link_counters::LinkCounterSource> links;
    // udisks2 for the live bus; for a recorded one an arbitration that refuses
    // (its disk names are not this machine's), unless one is handed in.
    std::shared_ptr<kalvera_macos::disk_eject::DiskArbitration> disks;
    kalvera_macos::media_system::MediaBackend media;
    // The file the fixture registry was loaded from, when it was.
    std::optional<std::filesystem::path> fixture_file;

    // Starts following the fixture file, so that a device can be plugged in
    // from outside; none for any other source.
    [[nodiscard]] std::unique_ptr<kalvera_macos::registry::FixtureFileWatch> follow_fixture_file() const;
};

// Builds the bus source: the backend handed in when there is one, else the
// fixture registry named by KALVERA_REGISTRY_FIXTURE when it is set, else the
// live machine. A fixture that cannot be loaded is an error with the loader's
// sentence. `disks`, when given, replaces the arbitration the source would
// choose.
[[nodiscard]] std::expected<BusSource, std::string> choose_bus_source(
    const std::function<std::optional<std::string>(const char*)>& env, std::optional<kalvera_macos::Backend> given,
    std::shared_ptr<kalvera_macos::disk_eject::DiskArbitration> disks = nullptr);

// The registry alone, chosen as choose_bus_source chooses it, for a start
// without a bus backend: it still reads the machine's battery and power
// adapter. None when the fixture named cannot be loaded.
[[nodiscard]] std::shared_ptr<kalvera_macos::registry::Registry> choose_registry(
    const std::function<std::optional<std::string>(const char*)>& env, std::optional<kalvera_macos::Backend> given);

}  // namespace kalvera::state
