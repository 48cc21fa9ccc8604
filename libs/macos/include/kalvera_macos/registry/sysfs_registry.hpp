#pragma once

// The live registry source on Linux: the registry read from the kernel's device
// folders (sysfs) below a root folder ("/" on a live machine, a recorded tree
// in tests), with arrival and removal notifications from the kernel's device
// events.
//
// What it holds, as the classes the platform code matches:
// - "AppleUSBHostController": one per host controller device; the USB 2 and
//   SuperSpeed root hubs of one xHCI controller are one controller whose ports
//   are numbered on (SuperSpeed after USB 2) and paired by the kernel's "peer"
//   links into companions ("UsbCPortNumber", the smaller number of the pair);
// - "AppleUSBHostPort", "IOUSBHostDevice", "AppleUSBHub", "IOUSBHostInterface"
//   with the property names and value types of the registry (numbers for
//   descriptor fields, texts for strings); location ids made from the bus
//   number and the port path (one 4-bit group per tier, ports above 15 as 15);
// - "IOBlockStorageDriver" (with "Statistics" read afresh each time) and
//   "IOMedia", "IONetworkInterface" below the USB interfaces they belong to;
// - "AppleSmartBattery" and "IOPortFeaturePowerSource" from the power supplies.
//
// Every matching reads the folders afresh, so a scan sees the bus as it is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/registry/uevent.hpp"

namespace kalvera_macos::registry {

// The location id of a position on a bus: the bus number in the top byte (255
// at most), then one 4-bit group per port along the path, for at most six tiers
// (ports above 15 give 15). Everything that ties a sysfs device folder to a bus
// device (volumes, disks) builds its id with this, so the ids agree.
[[nodiscard]] std::uint32_t sysfs_location_id(std::uint64_t bus, std::span<const std::uint64_t> ports) noexcept;

class SysfsRegistry final : public Registry {
public:
    // Makes the source of a port's device events; null when none can be had.
    using UeventOpener = std::function<std::unique_ptr<UeventSource>()>;

    // `root` holds "sys" (and "dev" for the device nodes). Without an opener,
    // ports read the kernel's netlink socket.
    explicit SysfsRegistry(std::filesystem::path root, UeventOpener uevents = {});
    ~SysfsRegistry() override;
    SysfsRegistry(const SysfsRegistry&) = delete;
    SysfsRegistry& operator=(const SysfsRegistry&) = delete;

    std::optional<Matching> service_matching(std::string_view class_name) override;
    std::optional<Matching> bsd_name_matching(std::string_view bsd_name) override;
    std::expected<IteratorPtr, ReturnCode> get_matching_services(const Matching& matching) override;
    std::unique_ptr<NotificationPort> create_notification_port() override;

    [[nodiscard]] const std::filesystem::path& root() const noexcept;
    // The registry as it stands now (the root entry and everything below it).
    [[nodiscard]] EntryPtr read_tree();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kalvera_macos::registry
