// A full snapshot of a 100-device bus through the live source: a generated
// sysfs tree (one xHCI controller, ten hubs with nine devices each) written to
// a temporary folder, read by the sysfs registry, captured (with the
// configuration read of every device from the kernel's copy) and built into the
// model. Target: under 20 ms.

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/live_backend.hpp"
#include "kalvera_macos/registry/sysfs_recording.hpp"
#include "kalvera_platform/clock.hpp"

namespace {
namespace macos_live_snapshot_bench {

// Builds one text recording in memory, has it written out as a directory tree, and times repeated
// scans of that tree by a single enumerator. The text comes together from the bottom up: bytes
// become hex pairs, these become a device's descriptors, and device blocks are strung below the
// controller and its root hub. All of this happens before the timed loop, so only the snapshot
// calls are measured.
constexpr int kHubs = 10;
constexpr int kHubPorts = 9;  // 10 hubs + 10 × 9 devices = 100 devices

// Lowest byte first, as USB descriptors store multi-byte fields: hex(0x05e3, 2) gives "e3 05 ".
// The trailing space lets the result sit directly before the next byte in a format string.
std::string hex(unsigned v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += fmt::format("{:02x} ", (v >> (8 * i)) & 0xff);
    return out;
}

std::string device(const std::string& path, const std::string& name, int bus, int devnum, unsigned vid, unsigned pid,
                   bool hub) {
    // An 18-byte device descriptor, then a configuration of 9 + 9 + 7 = 25 bytes, which is the
    // 0x19 in its total length field. Adding or dropping a descriptor here means changing that
    // length too.
    const std::string descriptor = fmt::format(
        "12 01 00 02 {:02x} 00 00 40 {}{}00 01 01 02 03 01 09 02 19 00 01 01 00 {} 32 09 04 00 00 01 {:02x} 00 00 00 "
        "07 05 81 03 08 00 0a",
        hub ? 9 : 0, hex(vid, 2), hex(pid, 2), hub ? "e0" : "80", hub ? 9 : 3);
    std::string out = fmt::format(
        "P: {0}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum={1}\nA: devnum={2}\nA: speed=480\n"
        "A: manufacturer=Maker {3}\\n\nA: product=Product {3}\\n\nA: serial=SN{2:08}\\n\nA: maxchild={4}\n"
        "A: bConfigurationValue=1\nA: removable=removable\nH: descriptors={5}\n"
        "P: {0}/{3}:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass={6:02x}\n"
        "A: bInterfaceSubClass=00\nA: bInterfaceProtocol=00\nA: bInterfaceNumber=00\nL: driver=../../../drv/{7}\n",
        path, bus, devnum, name, hub ? kHubPorts : 0, descriptor, hub ? 9 : 3, hub ? "hub" : "usbhid");
    // The port entries hang below the hub's interface, and their number must match the maxchild
    // written above.
    if (hub) {
        for (int p = 1; p <= kHubPorts; ++p)
            out += fmt::format("P: {}/{}:1.0/{}-port{}\nA: connect_type=unknown\nA: over_current_count=0\n", path, name,
                               name, p);
    }
    return out;
}

std::string recording() {
    const std::string controller = "/devices/pci0000:00/0000:00:14.0";
    std::string out = fmt::format("P: {}\nL: driver=../../../bus/pci/drivers/xhci_hcd\n", controller);
    out += fmt::format(
        "P: {0}/usb1\nE: SUBSYSTEM=usb\nA: busnum=1\nA: devnum=1\nA: speed=480\nA: version= 2.00\nA: maxchild={1}\n"
        "P: {0}/usb1/1-0:1.0\nE: SUBSYSTEM=usb\nA: bInterfaceClass=09\n",
        controller, kHubs);
    // Address 1 belongs to the root hub. Hub 1 gets 2 and its devices 3 to 11, hub 2 gets 12, and
    // the last device gets 101.
    int devnum = 2;
    for (int h = 1; h <= kHubs; ++h) {
        out += fmt::format("P: {}/usb1/1-0:1.0/usb1-port{}\nA: connect_type=hotplug\n", controller, h);
        const std::string hub_name = fmt::format("1-{}", h);
        const std::string hub_path = fmt::format("{}/usb1/{}", controller, hub_name);
        out += device(hub_path, hub_name, 1, devnum++, 0x05e3, 0x0610, true);
        for (int p = 1; p <= kHubPorts; ++p) {
            const std::string name = fmt::format("{}.{}", hub_name, p);
            // The running number also goes into the product id and the serial, so no two devices
            // look alike: the first one gets 0xc003.
            out += device(fmt::format("{}/{}", hub_path, name), name, 1, devnum, 0x046d, 0xc000 + devnum, false);
            ++devnum;
        }
    }
    return out;
}

void BM_LiveSnapshot100Devices(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / fmt::format("kalvera-bench-sysfs-{}", ::getpid());
    // A process id can come round again, so a tree left by an earlier run is cleared first.
    fs::remove_all(root);
    if (auto written = kalvera_macos::registry::write_recording(recording(), root); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    spdlog::set_level(spdlog::level::warn);  // the scan's info record is not what is measured
    kalvera_platform::ManualClock clock;
    kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::live_backend(root), clock);
    std::size_t devices = 0;
    for (auto _ : state) {
        auto snapshot = enumerator.snapshot();
        if (!snapshot) {
            state.SkipWithError("scan failed");
            // Leaves the loop instead of returning, so that the temporary tree is still removed
            // below.
            break;
        }
        devices = snapshot->devices().size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["devices"] = static_cast<double>(devices);
    fs::remove_all(root);
}

BENCHMARK(BM_LiveSnapshot100Devices)->Unit(benchmark::kMillisecond);

}  // namespace macos_live_snapshot_bench
}  // namespace
