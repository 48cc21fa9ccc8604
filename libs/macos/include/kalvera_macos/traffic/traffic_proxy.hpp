#pragma once

// Traffic estimates from system counters: the read and write statistics of the
// block-storage driver of a USB disk, the byte counters of a network interface
// on a USB device, and the nominal rates of USB audio and camera streams, each
// attributed to a device of the current bus snapshot. The collector keeps what
// it needs to turn absolute counters into rates; its owner calls `poll` once
// per tick and uses it from one thread at a time.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_core/traffic/directory.hpp"
#include "kalvera_macos/iokit.hpp"
#include "kalvera_macos/media/media_model.hpp"
#include "kalvera_macos/media/media_system.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/traffic/link_counters.hpp"
#include "kalvera_platform/quality.hpp"

namespace kalvera_macos::traffic_proxy {

using kalvera_core::traffic::aggregate::ProxySample;
using kalvera_core::traffic::directory::DeviceDirectory;

struct Counters {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;

    friend bool operator==(const Counters&, const Counters&) = default;
};

// A block-storage driver below a USB device.
struct UsbDisk {
    std::string instance_id;  // of the owning USB device
    std::string path;         // the driver's service-plane path: the counter key
    iokit::IoObject driver;
};

// A network interface on a USB device.
struct UsbInterface {
    std::string bsd_name;
    std::string instance_id;  // of the owning USB device
    // The registry entry the name belonged to when it was mapped; a different
    // one later means the interface was re-created under the same name.
    std::uint64_t entry_id = 0;
};

// An interface's 32-bit counters widened to 64 bits.
struct WidenedInterface {
    std::uint64_t rx_total = 0;
    std::uint64_t tx_total = 0;
    std::uint32_t last_rx = 0;
    std::uint32_t last_tx = 0;
    std::uint64_t entry_id = 0;

    friend bool operator==(const WidenedInterface&, const WidenedInterface&) = default;
};

// Moves a widened counter to new 32-bit readings. A step forward (modulo 2^32,
// so a wrap keeps counting on) of at most half the counter range is added. A
// larger step means the counter fell back, and an interface re-created under
// the same name (`entry_id` differs) restarted from zero: both are a reset, and
// the totals continue from the new readings without adding anything.
void widen(WidenedInterface& widened, std::uint32_t ibytes, std::uint32_t obytes, std::uint64_t entry_id);

// The USB device above a block-storage driver; none without a path, a parent
// or a USB device above it.
[[nodiscard]] std::optional<UsbDisk> map_usb_disk(iokit::IoObject driver);
// The USB device of a network interface; none without a "BSD Name" text, a
// parent or a USB device above it.
[[nodiscard]] std::optional<UsbInterface> map_usb_interface(const iokit::IoObject& interface_service);

// The nominal samples of one poll: per device (in instance-id order) the sum of
// its streams' rates, counted only while the device is running; output streams
// count as sent, the others as received.
[[nodiscard]] std::vector<ProxySample> nominal_samples(const std::vector<media_model::MediaStream>& streams,
                                                       std::int64_t now_ms, const DeviceDirectory& directory);

class MacProxyCollector {
public:
    // The mapping is refreshed when it is older than this.
    static constexpr std::int64_t kMappingMaxAgeMs = 29'999;
    static constexpr std::int64_t kNoMapping = std::numeric_limits<std::int64_t>::min();

    MacProxyCollector(std::shared_ptr<registry::Registry> registry,
                      std::shared_ptr<link_counters::LinkCounterSource> links, media_system::MediaBackend media);

    // The samples of this tick: counter rates in reading order (disks, then
    // interfaces), then the nominal media samples. Never fails.
    [[nodiscard]] std::vector<ProxySample> poll(std::int64_t now_ms, const DeviceDirectory& directory);

    // Forces a new device mapping at the next poll.
    void invalidate_mapping() noexcept { mapping_time_ms_ = kNoMapping; }

    [[nodiscard]] std::int64_t mapping_time_ms() const noexcept { return mapping_time_ms_; }
    [[nodiscard]] const std::vector<UsbDisk>& disks() const noexcept { return disks_; }
    [[nodiscard]] const std::vector<UsbInterface>& interfaces() const noexcept { return interfaces_; }
    [[nodiscard]] const std::map<std::string, WidenedInterface, std::less<>>& widened() const noexcept {
        return widened_;
    }

private:
    struct Reading {
        std::string key;
        std::string instance_id;
        Counters counters;
        kalvera_platform::quality::DataSource source;
    };

    void map_devices(std::int64_t now_ms);
    void read_disks(std::vector<Reading>& out) const;
    void read_interfaces(std::vector<Reading>& out);

    std::shared_ptr<registry::Registry> registry_;
    std::shared_ptr<link_counters::LinkCounterSource> links_;
    media_system::MediaBackend media_;

    std::optional<std::int64_t> last_poll_ms_;
    std::vector<UsbDisk> disks_;
    std::vector<UsbInterface> interfaces_;
    std::map<std::string, Counters, std::less<>> previous_;
    std::map<std::string, WidenedInterface, std::less<>> widened_;
    std::int64_t mapping_time_ms_ = kNoMapping;
};

}  // namespace kalvera_macos::traffic_proxy
