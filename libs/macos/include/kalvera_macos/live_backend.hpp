#pragma once

// The live sources of the platform layer on Linux, read below a root folder
// ("/" on a live machine, a recorded tree in tests): the registry from sysfs
// with hot-plug from the kernel's device events, USB device access through the
// kernel's descriptor copies and usbfs, power facts from the power supplies,
// interface counters, and the mount table. Block statistics come through the
// registry ("IOBlockStorageDriver" entries), which the traffic collector reads.

#include <filesystem>
#include <memory>

#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/traffic/link_counters.hpp"
#include "kalvera_macos/volumes.hpp"
#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/traits.hpp"

namespace kalvera_macos {

// The registry and device access of the machine below `root`.
[[nodiscard]] Backend live_backend(const std::filesystem::path& root = "/");

struct LiveSources {
    Backend backend;
    std::shared_ptr<kalvera_platform::traits::SystemPowerSource> power;
    // getifaddrs on "/", the sysfs statistics below any other root.
    std::shared_ptr<link_counters::LinkCounterSource> links;
    std::shared_ptr<volumes::MountList> mounts;
};

// Everything live below `root`; `clock` stamps the power facts and must outlive them.
[[nodiscard]] LiveSources live_sources(const std::filesystem::path& root = "/",
                                       const kalvera_platform::Clock& clock = kalvera_platform::system_clock());

}  // namespace kalvera_macos
