/*
 * Assembles the data sources for a running system from a file system root, which lets the same
 * code run against a directory tree other than "/".
 */
#include "kalvera_macos/live_backend.hpp"

#include "kalvera_macos/registry/sysfs_registry.hpp"
#include "kalvera_macos/system_power.hpp"
#include "kalvera_macos/traffic/sysfs_link_counters.hpp"
#include "kalvera_macos/usb_access/usbfs_device_access.hpp"

namespace kalvera_macos {

Backend live_backend(const std::filesystem::path& root) {
    return Backend{std::make_shared<registry::SysfsRegistry>(root), usb_access::make_usbfs_device_access()};
}

LiveSources live_sources(const std::filesystem::path& root, const kalvera_platform::Clock& clock) {
    LiveSources sources;
    sources.backend = live_backend(root);
    // Shares the registry of the backend, so the backend has to be assigned first.
    sources.power = std::make_shared<system_power::MacSystemPowerSource>(sources.backend.registry, clock);
    // Only the real root uses the system's own link counters; another root, such as a copied tree,
    // has its counters read from files below it.
    if (root == "/")
        sources.links = std::make_shared<link_counters::SystemLinkCounters>();
    else
        sources.links = std::make_shared<link_counters::SysfsLinkCounters>(root);
    sources.mounts = std::make_shared<volumes::SystemMountList>(root);
    return sources;
}

}  // namespace kalvera_macos
